# What `cmake --install` puts under the prefix: the two libraries, the public
# headers (in include/vopa_ndk, so that their short names stay apart from
# other projects'), a CMake package and pkg-config files.
#
#   find_package(vopa_ndk CONFIG) gives vopa_ndk::vopa_ndk and
#   vopa_ndk::vopa_ndk_opencl (the build that stands in for the OpenCL
#   library); add_subdirectory users get the same names as aliases.
#   pkg-config: vopa_ndk and vopa_ndk_opencl.
include(CMakePackageConfigHelpers)

set(VOPA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vopa_ndk)

install(TARGETS vopa_ndk vopa_ndk_opencl EXPORT vopa_ndkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
file(GLOB VOPA_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${VOPA_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vopa_ndk)

install(EXPORT vopa_ndkTargets NAMESPACE vopa_ndk:: DESTINATION ${VOPA_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vopa_ndkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vopa_ndkConfig.cmake INSTALL_DESTINATION ${VOPA_CMAKE_DIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vopa_ndkConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vopa_ndkConfig.cmake ${PROJECT_BINARY_DIR}/vopa_ndkConfigVersion.cmake
  DESTINATION ${VOPA_CMAKE_DIR})

# The prefix as seen from the .pc file, so that the package can move (and
# `cmake --install --prefix` can choose it) after configuring.
file(RELATIVE_PATH VOPA_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VOPA_PC_TO_PREFIX "${VOPA_PC_TO_PREFIX}")
foreach(target vopa_ndk vopa_ndk_opencl)
  get_target_property(VOPA_PC_LIBRARY ${target} OUTPUT_NAME)
  if(target STREQUAL vopa_ndk)
    set(VOPA_PC_DESCRIPTION "Records the OpenCL work of a compute runtime once and replays it")
  else()
    set(VOPA_PC_DESCRIPTION "vopa_ndk in place of the OpenCL library: records an application's own OpenCL calls")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/vopa_ndk.pc.in ${PROJECT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
