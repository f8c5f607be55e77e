# Tests that need their own processes, environments or labels.

# Stand-ins for Android's libandroid.so, each alone in its directory so that
# a test process picks one through LD_LIBRARY_PATH.
foreach(variant full no_is_enabled)
  add_library(fake_android_${variant} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/systrace/fake_android.cpp)
  set_target_properties(fake_android_${variant} PROPERTIES
    OUTPUT_NAME android
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/systrace/${variant})
endforeach()
target_compile_definitions(fake_android_no_is_enabled PRIVATE FAKE_ATRACE_NO_IS_ENABLED)

# The systrace binding is made by a static initialiser: one process per
# library variant, and one that finds no library at all.
foreach(variant full no_is_enabled)
  string(TOUPPER ${variant} upper)
  vopa_add_test(test_systrace_${variant} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/systrace/test_systrace.cpp
    ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_CURRENT_BINARY_DIR}/systrace/${variant}")
  target_compile_definitions(test_systrace_${variant} PRIVATE SYSTRACE_FAKE_${upper})
  add_dependencies(test_systrace_${variant} fake_android_${variant})
endforeach()
vopa_add_test(test_systrace_none SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/systrace/test_systrace.cpp)

# The configuration as a new process has it, before anything touched it.
vopa_add_test(test_config_first_use SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_config.cpp)
target_compile_definitions(test_config_first_use PRIVATE VOPA_CONFIG_FIRST_USE)

# Thread tests of plain test_*.cpp executables, for the ThreadSanitizer stage.
set_tests_properties(test_job_queue test_context_tls test_config PROPERTIES LABELS tsan)
