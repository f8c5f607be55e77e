# The round trip of every loadable class, with the samples of each group of
# classes in a file of its own.
file(GLOB VOPA_ROUNDTRIP_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/roundtrip/*.cpp)
vopa_add_test(test_roundtrip SOURCES ${VOPA_ROUNDTRIP_SOURCES})
