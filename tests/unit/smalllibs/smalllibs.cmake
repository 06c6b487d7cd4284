# The small C function libraries (file system, network utilities, I/O
# protocols): each one a shared library in the build's lib directory, with
# everything but its entry names hidden, linked with -z defs, unit-tested
# against the stand-in host, and its dynamic symbol table checked.
include_guard(GLOBAL)

include(${CMAKE_SOURCE_DIR}/tests/support/fake_host.cmake)

# qt_small_library(<name> TEST <test name> SOURCES ... LINK ... TESTS ...
#                  EXPORTS ...)
function(qt_small_library name)
  cmake_parse_arguments(L "" "TEST" "SOURCES;LINK;TESTS;EXPORTS" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_library(${name}_objects OBJECT ${L_SOURCES})
  target_include_directories(${name}_objects PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name}_objects PUBLIC ${L_LINK})
  set_target_properties(${name}_objects PROPERTIES CXX_VISIBILITY_PRESET hidden
                                                   VISIBILITY_INLINES_HIDDEN ON)

  add_library(${name} MODULE $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name} PRIVATE ${L_LINK})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_link_options(${name} PRIVATE -Wl,--as-needed -Wl,-z,defs)

  add_executable(${name}_tests ${L_TESTS})
  target_link_libraries(${name}_tests PRIVATE ${name}_objects qt_fake_host GTest::gtest
                                              GTest::gtest_main)
  # The tests also load the built library itself.
  target_compile_definitions(${name}_tests PRIVATE LIBRARY_FILE="$<TARGET_FILE:${name}>")
  target_link_libraries(${name}_tests PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(${name}_tests ${name})
  add_test(NAME unit/${L_TEST} COMMAND ${name}_tests --gtest_brief=1)
  add_test(NAME ${L_TEST}/exports
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_exports.py $<TARGET_FILE:${name}>
                   ${L_EXPORTS})
endfunction()
