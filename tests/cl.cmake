# The OpenCL command classes against the real driver: every tests/cl/test_*.cpp
# is a test of its own (not built where there is no driver).
file(GLOB VOPA_CL_COMMAND_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cl/test_*.cpp)
foreach(src ${VOPA_CL_COMMAND_TESTS})
  get_filename_component(name ${src} NAME_WE)
  vopa_add_test(${name} SOURCES ${src} NEEDS_DRIVER)
endforeach()
