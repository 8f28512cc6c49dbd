# 32-bit x86 Linux (the boards' processors) with Debian's i686 cross
# compiler (g++-i686-linux-gnu, glibc's i386 build in /usr/i686-linux-gnu),
# and the :i386 packages of any library linked in (/usr/lib/i386-linux-gnu).
# The cross compiler, not the host's multilib one: g++-multilib cannot be
# installed beside musl-dev:i386, which the board binary needs
# (cmake/toolchain-board.cmake).
#
# Where the kernel runs 32-bit x86 programs (IA-32 emulation), the programs
# run natively; elsewhere qemu-i386-static registered with binfmt_misc runs
# them (.ci/run does that). No build step runs a program it built.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

# Libraries and their CMake packages come from the i386 multiarch
# directories; the C and C++ libraries are the cross compiler's own.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# The shared libraries of the :i386 packages, for the linker's check of
# what they need in turn.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,/usr/lib/i386-linux-gnu")

