# The OpenCL driver binding: tests that need the real driver, a test driver
# of their own found first through the library path, or a process of their
# own (what happens once per process: the one load attempt and its lines).

set(VOPA_CL_DRIVERS ${CMAKE_CURRENT_BINARY_DIR}/drivers)
set(VOPA_CL_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/opencl)

# A test driver, built under a candidate name into a folder of its own.
function(vopa_cl_test_driver target folder name)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${VOPA_CL_DRIVERS}/${folder})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    CL_TARGET_OPENCL_VERSION=200
    CL_USE_DEPRECATED_OPENCL_1_0_APIS
    CL_USE_DEPRECATED_OPENCL_1_1_APIS
    CL_USE_DEPRECATED_OPENCL_1_2_APIS)
  target_link_libraries(${target} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

vopa_cl_test_driver(vopa_cl_stub stub PVROCL ${CMAKE_CURRENT_SOURCE_DIR}/drivers/StubDriver.cpp)
vopa_cl_test_driver(vopa_cl_stub_nodevinfo stub-nodevinfo PVROCL ${CMAKE_CURRENT_SOURCE_DIR}/drivers/StubDriver.cpp)
target_compile_definitions(vopa_cl_stub_nodevinfo PRIVATE STUB_NO_DEVICE_INFO=1)

# No driver at all: the system's libOpenCL.so is shadowed by a file that is
# no library, so every candidate fails to open.
file(WRITE ${VOPA_CL_DRIVERS}/missing/libOpenCL.so "not a shared library\n")

# The test's driver folder goes first on its library path.
function(vopa_cl_test name folder)
  vopa_add_test(${name} SOURCES ${VOPA_CL_TESTS}/${name}.cpp ${ARGN}
    ENVIRONMENT "LD_LIBRARY_PATH=${VOPA_CL_DRIVERS}/${folder}")
endfunction()

vopa_cl_test(opencl_load_once missing LABELS tsan)
vopa_cl_test(opencl_missing_entries missing)
vopa_cl_test(opencl_stub_driver stub)
vopa_cl_test(opencl_stub_nodevinfo stub-nodevinfo)
vopa_cl_test(opencl_trace_threads stub LABELS tsan)
foreach(name opencl_stub_driver opencl_trace_threads)
  add_dependencies(${name} vopa_cl_stub)
endforeach()
add_dependencies(opencl_stub_nodevinfo vopa_cl_stub_nodevinfo)

if(NOT CMAKE_CROSSCOMPILING)
  vopa_cl_test_driver(vopa_cl_printf printf GLES_mali
    ${CMAKE_CURRENT_SOURCE_DIR}/drivers/PrintfDriver.cpp ${CMAKE_CURRENT_SOURCE_DIR}/drivers/Forwarders.cpp)
  target_link_options(vopa_cl_printf PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/drivers/PrintfDriver.map)
  set_target_properties(vopa_cl_printf PROPERTIES
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/drivers/PrintfDriver.map)
  vopa_cl_test(opencl_printf_driver printf NEEDS_DRIVER)
  add_dependencies(opencl_printf_driver vopa_cl_printf)

  # The same device with the Arm import extension (tests/cl_memory.cmake).
  vopa_cl_test_driver(vopa_cl_printf_import printf-import GLES_mali
    ${CMAKE_CURRENT_SOURCE_DIR}/drivers/PrintfDriver.cpp ${CMAKE_CURRENT_SOURCE_DIR}/drivers/Forwarders.cpp)
  target_compile_definitions(vopa_cl_printf_import PRIVATE PRINTF_DRIVER_IMPORT=1)
  target_link_options(vopa_cl_printf_import PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/drivers/PrintfDriver.import.map)
  set_target_properties(vopa_cl_printf_import PROPERTIES
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/drivers/PrintfDriver.import.map)

  # The real driver, PoCL through the ICD loader, as the last candidate.
  vopa_add_test(opencl_pocl SOURCES ${VOPA_CL_TESTS}/opencl_pocl.cpp NEEDS_DRIVER)
endif()

# The shipped library links no OpenCL library and imports no OpenCL symbol.
add_test(NAME opencl_no_driver_linked
  COMMAND sh ${VOPA_CL_TESTS}/check_no_driver_linked.sh ${CMAKE_READELF} ${CMAKE_NM} $<TARGET_FILE:vopa_ndk>)
