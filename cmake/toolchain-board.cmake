# The board binary: static 32-bit x86 for every processor from the i486 up.
#
# Debian's i686 cross compiler (g++-i686-linux-gnu) compiles for the i486
# (-march=i486: no CMOV, no CMPXCHG8B, no RDTSC, no multi-byte NOP, no
# MMX/SSE), against Debian's i386 musl (musl-dev:i386, whose libc.a is i486
# code) instead of glibc, whose i386 build needs an i686. The cross
# compiler's C++ headers are used; its compiled C++ runtime and libgcc (built
# for the i686, against glibc) are not: cmake/board/ builds the pieces of
# the runtime the tool needs from Debian's GCC source package, for the i486,
# against musl (see cmake/board/CMakeLists.txt). With
# ZANTIPOR_BOARD_CXX_LIBRARY, the same toolchain compiles against the whole
# C++ library built from that package for i686-linux-musl instead (the
# simulated board's programs of the board build: cmake/board/programs.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i486)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

set(ZANTIPOR_BOARD_RUNTIME ON CACHE INTERNAL "")

# Debian's musl for i386 and the cross compiler's own header directories.
set(musl_root /usr/lib/i386-linux-musl)
set(musl_include /usr/include/i386-linux-musl)
set(cxx_include /usr/i686-linux-gnu/include/c++/12)
set(gcc_include /usr/lib/gcc-cross/i686-linux-gnu/12/include)

set(board_flags "-march=i486 -mtune=i486 -nostdinc -isystem ${gcc_include} -isystem ${musl_include}")
set(CMAKE_C_FLAGS_INIT "${board_flags}")
if(ZANTIPOR_BOARD_CXX_LIBRARY)
  # The build of the simulated board's programs (cmake/board/programs.cmake):
  # the headers of the whole C++ library built there for i686-linux-musl.
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZANTIPOR_BOARD_CXX_LIBRARY)
  set(cxx_include ${ZANTIPOR_BOARD_CXX_LIBRARY}/include/c++/12.2.0)
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${cxx_include} -isystem ${cxx_include}/i686-linux-musl -isystem ${cxx_include}/backward ${board_flags}")
else()
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${CMAKE_CURRENT_LIST_DIR}/board/include -isystem ${cxx_include} -isystem ${cxx_include}/i686-linux-gnu -isystem ${cxx_include}/backward ${board_flags}")
endif()
# Static, with musl's start files and C library; the C++ runtime is linked
# by the programs themselves (zantipor_board_runtime). An .eh_frame_hdr lets
# the unwinder find the frame tables through dl_iterate_phdr, as in a
# dynamic program, without the compiler's crtbegin/crtend.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -nostdlib -Wl,--eh-frame-hdr -Wl,--build-id=none ${musl_root}/crt1.o ${musl_root}/crti.o")
set(ZANTIPOR_MUSL_LIBC ${musl_root}/libc.a)
set(ZANTIPOR_MUSL_CRTN ${musl_root}/crtn.o)
set(CMAKE_CXX_STANDARD_LIBRARIES "${ZANTIPOR_MUSL_LIBC} ${ZANTIPOR_MUSL_CRTN}")
set(CMAKE_C_STANDARD_LIBRARIES "${ZANTIPOR_MUSL_LIBC} ${ZANTIPOR_MUSL_CRTN}")

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
