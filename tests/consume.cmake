# Builds the project at SOURCE as a user of the library would, in WORK, and
# a separate program against it, then runs them. MODE is one of
#   static, shared  install the library, static or shared, into a prefix and
#                   build tests/consumer (C++) and tests/consumer_c (C alone)
#                   with find_package(percent); run the installed demo from
#                   the prefix
#   pkgconfig, pkgconfig_shared
#                   install the static, or the shared, library with the
#                   prefix chosen only at install time, and compile
#                   tests/consumer/main.cpp with the C++ compiler and
#                   tests/consumer_c/main.c with the C compiler, each with
#                   the flags that pkg-config gives for percent
#   subdirectory    build tests/subproject, which adds the project with
#                   add_subdirectory; check that installing it installs none
#                   of the project's files
# CXX_COMPILER, C_COMPILER, CXX_TARGET, CXX_FLAGS (for C too) and TOOLCHAIN
# (a toolchain file) build everything as the project that runs this was
# built; CONFIG is the
# build type. Cross-built programs run under EMULATOR, and EXE is the
# platform's suffix for them. Builds run as many jobs as
# CMAKE_BUILD_PARALLEL_LEVEL says, one where it is not set, so that ctest -j
# says how many compilers run at once.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

string(REPLACE ";" " " flags "${CXX_FLAGS}")
string(STRIP "${flags}" flags)
separate_arguments(flag_list UNIX_COMMAND "${flags}")
set(common -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER})
# Flags only when there are some, so that a toolchain file's stay in force.
if(flags)
  list(APPEND common "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_C_FLAGS=${flags}"
       "-DCMAKE_EXE_LINKER_FLAGS=${flags}" "-DCMAKE_SHARED_LINKER_FLAGS=${flags}")
endif()
if(TOOLCHAIN)
  list(APPEND common "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
if(CXX_TARGET)
  list(APPEND common "-DCMAKE_CXX_COMPILER_TARGET=${CXX_TARGET}"
       "-DCMAKE_C_COMPILER_TARGET=${CXX_TARGET}")
  list(APPEND flag_list "--target=${CXX_TARGET}")
endif()
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
set(tests "${SOURCE}/tests")

function(build_and_install shared)
  run(${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/library" ${common}
      -DCMAKE_BUILD_TYPE=${CONFIG} -DBUILD_TESTING=OFF
      -DBUILD_SHARED_LIBS=${shared})
  run(${CMAKE_COMMAND} --build "${WORK}/library")
  run(${CMAKE_COMMAND} --install "${WORK}/library" --prefix "${prefix}")
endfunction()

if(MODE STREQUAL "static" OR MODE STREQUAL "shared")
  if(MODE STREQUAL "shared")
    build_and_install(ON)
  else()
    build_and_install(OFF)
  endif()
  # Each consumer is copied out of the source tree so that nothing but the
  # installed package can be found from it.
  # Named directly, the package is found under a cross toolchain's root too.
  file(GLOB_RECURSE config "${prefix}/*/percentConfig.cmake")
  get_filename_component(config_dir "${config}" DIRECTORY)
  file(GLOB dlls "${prefix}/bin/*.dll")
  foreach(consumer consumer consumer_c)
    file(COPY "${tests}/${consumer}/" DESTINATION "${WORK}/${consumer}")
    run(${CMAKE_COMMAND} -S "${WORK}/${consumer}" -B "${WORK}/${consumer}-build"
        ${common} "-Dpercent_DIR=${config_dir}" -DCMAKE_BUILD_TYPE=${CONFIG})
    run(${CMAKE_COMMAND} --build "${WORK}/${consumer}-build")
    # Windows finds a program's DLLs beside it.
    if(dlls)
      file(COPY ${dlls} DESTINATION "${WORK}/${consumer}-build")
    endif()
    run(${EMULATOR} "${WORK}/${consumer}-build/${consumer}${EXE}")
  endforeach()
  foreach(program percent-demo percent)
    # A RUNPATH only where there is a shared library to find; run from the
    # prefix below, a shared install's programs show that they have one.
    file(READ_ELF "${prefix}/bin/${program}${EXE}" RUNPATH runpath RPATH rpath
         CAPTURE_ERROR not_elf)
    if(NOT not_elf AND MODE STREQUAL "static" AND (runpath OR rpath))
      message(FATAL_ERROR "a static install's ${program} has a RUNPATH: "
                          "${runpath}${rpath}")
    endif()
  endforeach()
  run(${EMULATOR} "${prefix}/bin/percent-demo${EXE}")
  run(${EMULATOR} "${prefix}/bin/percent${EXE}" --version)
elseif(MODE STREQUAL "pkgconfig" OR MODE STREQUAL "pkgconfig_shared")
  if(MODE STREQUAL "pkgconfig_shared")
    build_and_install(ON)
  else()
    build_and_install(OFF)
  endif()
  file(GLOB_RECURSE pc "${prefix}/*/percent.pc")
  get_filename_component(pc_dir "${pc}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
  execute_process(COMMAND pkg-config --cflags --libs percent
                  OUTPUT_VARIABLE pkg_flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know percent")
  endif()
  message(STATUS "pkg-config --cflags --libs percent: ${pkg_flags}")
  separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
  # A shared library is found where it was installed: beside the program
  # on Windows, through the loader's path elsewhere.
  file(GLOB dlls "${prefix}/bin/*.dll")
  # By hand, as a toolchain file would: a Windows program takes the
  # compiler's runtime in, to run where its DLLs are not. The shared
  # library's import library is not one that -static takes, so there the
  # runtime is linked statically but for the threads' DLL, which goes
  # beside the program as the library's does.
  if(EXE STREQUAL ".exe" AND MODE STREQUAL "pkgconfig")
    list(APPEND flag_list -static)
  elseif(EXE STREQUAL ".exe")
    list(APPEND flag_list -static-libgcc -static-libstdc++)
    execute_process(COMMAND ${CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                    OUTPUT_VARIABLE threads OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${threads}" AND EXISTS "${threads}")
      list(APPEND dlls "${threads}")
    endif()
  endif()
  if(dlls)
    file(COPY ${dlls} DESTINATION "${WORK}")
  endif()
  set(ENV{LD_LIBRARY_PATH} "${pc_dir}/..")
  run(${CXX_COMPILER} ${flag_list} -std=c++17 "${tests}/consumer/main.cpp"
      ${pkg_flags} -o "${WORK}/consumer${EXE}")
  run(${EMULATOR} "${WORK}/consumer${EXE}")
  run(${C_COMPILER} ${flag_list} -std=c99 "${tests}/consumer_c/main.c"
      ${pkg_flags} -o "${WORK}/consumer_c${EXE}")
  run(${EMULATOR} "${WORK}/consumer_c${EXE}")
elseif(MODE STREQUAL "subdirectory")
  run(${CMAKE_COMMAND} -S "${tests}/subproject" -B "${WORK}/build" ${common}
      "-DPERCENT_SOURCE=${SOURCE}")
  run(${CMAKE_COMMAND} --build "${WORK}/build")
  run(${EMULATOR} "${WORK}/build/consumer${EXE}")
  run(${CMAKE_COMMAND} --install "${WORK}/build" --prefix "${prefix}")
  file(GLOB_RECURSE installed "${prefix}/*")
  if(installed)
    message(FATAL_ERROR "a subproject installed files: ${installed}")
  endif()
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
