# 32-bit x86 Linux (the boards' processors) with the host's multilib
# compiler: Debian's g++-multilib, and the :i386 packages of any library
# linked in. The machine running the build usually runs the programs too (a
# 64-bit kernel with IA-32 emulation); where it does not, qemu-i386-static
# registered with binfmt_misc runs them.
# Libraries and their CMake packages come from the i386 multiarch directories.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
