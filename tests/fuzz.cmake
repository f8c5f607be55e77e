# The seed-corpus generator of the fuzz targets, and a check that every
# committed seed still loads (on the 32-bit build too).
file(GLOB VOPA_SAMPLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/roundtrip/samples_*.cpp)
add_executable(vopa_make_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/make_corpus.cpp ${VOPA_SAMPLE_SOURCES})
target_link_libraries(vopa_make_corpus PRIVATE vopa_objects)
target_include_directories(vopa_make_corpus PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME fuzz_corpus_loads COMMAND vopa_make_corpus --check ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
set_tests_properties(fuzz_corpus_loads PROPERTIES LABELS fuzz)

if(VOPA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VOPA_FUZZ needs clang (libFuzzer)")
  endif()
  # Coverage feedback needs the library's code instrumented, not only the target's.
  target_compile_options(vopa_objects PRIVATE -fsanitize=fuzzer-no-link)
  foreach(kind buffer file)
    set(target vopa_fuzz_load_${kind})
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_load.cpp)
    target_link_libraries(${target} PRIVATE vopa_objects)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  endforeach()
  target_compile_definitions(vopa_fuzz_load_file PRIVATE VOPA_FUZZ_FILE_IMAGE=1)
endif()
