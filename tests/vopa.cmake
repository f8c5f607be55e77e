# The handle interface in processes of its own: without a loadable driver,
# against the real driver, and under several threads.

# No driver at all: libOpenCL.so is shadowed by a file that is no library.
set(VOPA_NO_DRIVER_DIR ${CMAKE_CURRENT_BINARY_DIR}/vopa/no-driver)
file(WRITE ${VOPA_NO_DRIVER_DIR}/libOpenCL.so "not a shared library\n")
vopa_add_test(vopa_no_driver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vopa/vopa_no_driver.cpp
  ENVIRONMENT "LD_LIBRARY_PATH=${VOPA_NO_DRIVER_DIR}")

if(NOT CMAKE_CROSSCOMPILING)
  vopa_add_test(vopa_pocl SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vopa/vopa_pocl.cpp NEEDS_DRIVER)
endif()

set_tests_properties(test_vopa_threads PROPERTIES LABELS tsan)
