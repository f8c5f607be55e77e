# vopa_add_test(<name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>]
#               [ENVIRONMENT <VAR=value...>] [NEEDS_DRIVER] [SHARED | INTERPOSING])
#   Builds a GoogleTest executable and registers it with CTest as one test
#   named <name> (one process, every case in it).
#   By default the test links the library's object files (white-box);
#   SHARED links the shared library instead (black-box), INTERPOSING the
#   build in place of the OpenCL library (black-box, OpenCL calls by name).
#   NEEDS_DRIVER marks tests that need a real OpenCL driver; they are not
#   built in cross builds, where no driver exists.
#   LABELS are CTest labels; "tsan" marks the tests that the thread
#   sanitizer stage runs. Properties can also be set later with
#   set_tests_properties(<name> ...).
function(vopa_add_test name)
  cmake_parse_arguments(T "NEEDS_DRIVER;SHARED;INTERPOSING" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(T_NEEDS_DRIVER AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_SHARED)
    target_link_libraries(${name} PRIVATE vopa_ndk)
  elseif(T_INTERPOSING)
    target_link_libraries(${name} PRIVATE vopa_ndk_opencl)
  else()
    target_link_libraries(${name} PRIVATE vopa_objects vopa_test_support)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${T_LABELS})
  if(T_NEEDS_DRIVER)
    list(APPEND labels driver)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "POCL_CACHE_DIR=${PROJECT_BINARY_DIR}/pocl-cache;${T_ENVIRONMENT}"
    TIMEOUT 300)
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
endfunction()
