# The public headers compile as C, and a C program uses the shared library.
add_executable(test_c_header ${CMAKE_CURRENT_SOURCE_DIR}/interface/c_header_test.c)
target_link_libraries(test_c_header PRIVATE vopa_ndk)
set_target_properties(test_c_header PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(test_c_header PRIVATE -Wall -Wextra -pedantic -Werror)
add_test(NAME CHeader COMMAND test_c_header)

# The library exports exactly the functions that its public headers declare.
add_test(NAME ExportList
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:vopa_ndk> -DNM=${CMAKE_NM}
          -DHEADERS_DIR=${PROJECT_SOURCE_DIR}/include -P ${CMAKE_CURRENT_SOURCE_DIR}/interface/check_exports.cmake)
