# Installs a build into a fresh prefix, builds the outside project of this
# folder against it with the build's own compiler and flags, and runs the
# examples it built, each recording in one process and replaying in another.
#
# cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DSOURCE_DIR=<sources>
#       -DGENERATOR=<generator> -DMAKE_PROGRAM=<path> -DC_COMPILER=<path>
#       -DBUILD_TYPE=<type> [-DSANITIZE=<sanitizers>] -P check_package.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/vopa_ndk/vopa.h lib/cmake/vopa_ndk/vopa_ndkConfigVersion.cmake lib/pkgconfig/vopa_ndk.pc
             lib/pkgconfig/vopa_ndk_opencl.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE} -fno-omit-frame-pointer")
endif()
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_PREFIX_PATH=${prefix} -DVOPA_EXAMPLES=${SOURCE_DIR}/examples
    "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

file(MAKE_DIRECTORY ${WORK_DIR}/run)
foreach(example record_replay record_replay_interpose)
  execute_process(COMMAND ${WORK_DIR}/build/${example} WORKING_DIRECTORY ${WORK_DIR}/run RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${example} against the installed package failed (${rc})")
  endif()
endforeach()
