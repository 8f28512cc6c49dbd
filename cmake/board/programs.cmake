# The simulated board's programs (zantipor-sim, zantipor-board) built with
# the board binary's toolchain: the same compiler, flags (-march=i486) and
# musl, so that the tool's core can be run, as an i486 runs it, against the
# simulated board and compared with the build machine's own build
# (tests/board-binary/corpus).
#
# They read and write text through the streams of the C++ library (their
# own code, CLI11, toml++), whose compiled part, with its locale machinery,
# the board binary goes without. Two steps:
#
# 1. board-cxx-library: the whole C++ library (libstdc++) from GCC's
#    sources (cmake/board/CMakeLists.txt extracts them), configured as GCC's
#    own build does for a target of its own, i686-linux-musl: static only,
#    the generic locale model (the "C" locale, all musl needs), compiled for
#    the i486 against musl. Configured and built once per build tree.
# 2. board-sim-programs: a build of this source tree of its own, with the
#    same toolchain file told to use that library
#    (ZANTIPOR_BOARD_CXX_LIBRARY), in sim-programs/; the tool's core is
#    compiled again there against the library's headers, as nothing
#    compiled against the board binary's small runtime may be mixed with
#    it. Its two programs are copied beside the board binary.
include(ExternalProject)
include(ProcessorCount)

ProcessorCount(jobs)
if(jobs EQUAL 0)
  set(jobs 1)
endif()
# Make shares its job server with the steps below (a step that runs
# $(MAKE) is one it passes it to); other generators are given the
# processors' count.
set(programs zantipor-sim zantipor-board zantipor-trap)
if(CMAKE_GENERATOR MATCHES "Make")
  set(make "$(MAKE)")
  set(build_programs "$(MAKE)" ${programs})
else()
  set(make make -j${jobs})
  set(build_programs ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${programs} --parallel ${jobs})
endif()

# The compilers as the library's configure script sees them: the board
# toolchain's, with musl's headers and start files (musl-dev's specs file)
# for its link tests. Its machine name, i686-linux-musl, is what selects
# musl's features; -march=i486 is what the code is compiled for.
set(musl_specs /usr/lib/i386-linux-musl/musl-gcc.specs)
set(cxx_library_flags -march=i486 -mtune=i486 -specs=${musl_specs} -static)
list(JOIN cxx_library_flags " " cxx_library_flags)
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine OUTPUT_VARIABLE cross_machine
                OUTPUT_STRIP_TRAILING_WHITESPACE)
# A compiler launcher (ccache) given to this build compiles the library too.
set(compiler_launcher "")
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(JOIN CMAKE_CXX_COMPILER_LAUNCHER " " compiler_launcher)
  string(APPEND compiler_launcher " ")
endif()
ExternalProject_Add(board-cxx-library
  SOURCE_DIR ${ZANTIPOR_GCC_TREE}/libstdc++-v3
  BINARY_DIR ${CMAKE_BINARY_DIR}/cxx-library-build
  INSTALL_DIR ${CMAKE_BINARY_DIR}/cxx-library
  # The configure script guesses the build machine, which is never the
  # host: nothing it builds is run.
  CONFIGURE_COMMAND <SOURCE_DIR>/configure
    --host=i686-linux-musl --build=${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu --prefix=<INSTALL_DIR>
    --disable-shared --enable-static --disable-multilib --disable-nls --disable-libstdcxx-pch
    --disable-libstdcxx-filesystem-ts --disable-libstdcxx-verbose --enable-clocale=generic
    # The random device reads /dev/urandom: the RDRAND and RDSEED code of
    # processors far from the i486, which also takes conditional moves, is
    # left out.
    ac_cv_x86_rdrand=no ac_cv_x86_rdseed=no
    "CC=${compiler_launcher}${CMAKE_C_COMPILER} ${cxx_library_flags}"
    "CXX=${compiler_launcher}${CMAKE_CXX_COMPILER} ${cxx_library_flags}"
    AR=${cross_machine}-ar RANLIB=${cross_machine}-ranlib NM=${cross_machine}-nm
    CFLAGS=-O2 CXXFLAGS=-O2
  BUILD_COMMAND ${make}
  INSTALL_COMMAND ${make} install
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
ExternalProject_Get_Property(board-cxx-library INSTALL_DIR)
set(cxx_library ${INSTALL_DIR})

set(launcher "")
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
               -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
list(TRANSFORM programs PREPEND <BINARY_DIR>/bin/ OUTPUT_VARIABLE built)
ExternalProject_Add(board-sim-programs
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/sim-programs
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             -DZANTIPOR_BOARD_CXX_LIBRARY=${cxx_library} -DZANTIPOR_GCC_TREE=${ZANTIPOR_GCC_TREE}
             -DZANTIPOR_SIM=ON -DZANTIPOR_TESTS=OFF -DZANTIPOR_BENCH=OFF ${launcher}
  BUILD_COMMAND ${build_programs}
  # The sources are this tree's: its build step always runs, and rebuilds
  # what changed.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different ${built} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  DEPENDS board-cxx-library)
