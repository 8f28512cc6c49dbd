// The C++ library's configuration header, as the board build sees it.
//
// The board binary is compiled with the C++ headers of Debian's i686 cross
// compiler, set up for glibc, against musl, and links none of that
// compiler's C++ runtime (cmake/board/CMakeLists.txt builds what it needs).
// This header goes in front of the cross compiler's own and mends what
// differs:
// - glibc's version test, asked before anything else;
// - features musl lacks (clock-based waits, arc4random, getentropy);
// - the silent end of an uncaught exception (abort), not the verbose one
//   that pulls in the demangler and the streams;
// - no explicit instantiation declarations: the string and stream templates
//   the tool uses are instantiated in its own objects instead of being
//   taken from a compiled library;
// - names of glibc's <ctype.h> and locale types, used in declarations of
//   the locale machinery only: no locale code is linked.
#ifndef ZANTIPOR_BOARD_CXXCONFIG_H
#define ZANTIPOR_BOARD_CXXCONFIG_H

#include <features.h>
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif

#include_next <bits/c++config.h>

#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE 0

#undef _GLIBCXX_VERBOSE
#define _GLIBCXX_VERBOSE 0

#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
#undef _GLIBCXX_HAVE_ARC4RANDOM
#undef _GLIBCXX_HAVE_GETENTROPY

typedef struct __locale_struct* __locale_t;
// glibc's values, little-endian.
enum {
    _ISupper = 1 << 8, _ISlower = 1 << 9, _ISalpha = 1 << 10, _ISdigit = 1 << 11,
    _ISxdigit = 1 << 12, _ISspace = 1 << 13, _ISprint = 1 << 14, _ISgraph = 1 << 15,
    _ISblank = 1 << 0, _IScntrl = 1 << 1, _ISpunct = 1 << 2, _ISalnum = 1 << 3
};

#endif
