# The stand-in host of the function libraries' unit tests
# (tests/support/fake_host.h), one library that their test programs link.
include_guard(GLOBAL)

add_library(qt_fake_host STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_host.cpp)
target_include_directories(qt_fake_host PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(qt_fake_host PUBLIC ${CMAKE_DL_LIBS})
