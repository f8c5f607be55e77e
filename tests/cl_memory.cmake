# The memory commands' driver test (tests/cl/test_cl_memory.cpp) runs on the
# printf driver's import variant, which forwards everything else to the real
# driver and adds the clImportMemoryARM that the real one lacks.
if(TARGET test_cl_memory)
  set_property(TEST test_cl_memory APPEND PROPERTY ENVIRONMENT
    "LD_LIBRARY_PATH=${CMAKE_CURRENT_BINARY_DIR}/drivers/printf-import")
  add_dependencies(test_cl_memory vopa_cl_printf_import)
endif()
