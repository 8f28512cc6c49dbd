/* Compiled ahead of every file of a 32-bit build (CMakeLists.txt): files
 * larger than 2 GB, inode numbers above 2^32 (network and overlay file
 * systems) and dates after January 2038 must fit the types the program uses,
 * or stat fails with EOVERFLOW and times wrap. glibc gives 64-bit types on
 * i386 with _FILE_OFFSET_BITS=64 and _TIME_BITS=64; musl always does. */
#ifndef ZANTIPOR_LARGE_FILES_H
#define ZANTIPOR_LARGE_FILES_H
#include <sys/types.h>
#include <time.h>
#ifdef __cplusplus
#define ZANTIPOR_STATIC_ASSERT static_assert
#else
#define ZANTIPOR_STATIC_ASSERT _Static_assert
#endif
ZANTIPOR_STATIC_ASSERT(sizeof(off_t) == 8, "off_t must be 64 bits: compile with -D_FILE_OFFSET_BITS=64");
ZANTIPOR_STATIC_ASSERT(sizeof(ino_t) == 8, "ino_t must be 64 bits: compile with -D_FILE_OFFSET_BITS=64");
ZANTIPOR_STATIC_ASSERT(sizeof(time_t) == 8, "time_t must be 64 bits: compile with -D_TIME_BITS=64");
#undef ZANTIPOR_STATIC_ASSERT
#endif
