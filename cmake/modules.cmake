# qt_module(<name> DIRS <dir>... [EXCLUDE <file>...] [DEPS <module>...])
#
# Makes the static library qt_<name> from the .cpp files under DIRS, and the
# unit-test program qt_<name>_tests from the *_test.cpp files under DIRS and
# tests/unit/<name>/. New files are picked up without editing any CMakeLists.
# Modules may refer to one another in a cycle (the virtual machine and the
# run time do), so executables link them as one rescanned group. The test
# programs are made by qt_add_module_tests(), once every module library
# exists, so a module may name any other in DEPS whatever the order. Every
# program links the modules it names first and then all the others, so a call
# that crosses into a module not named in DEPS still links (a static library
# adds only the objects that are used).

function(qt_link_modules target)
  set(libs)
  get_property(all GLOBAL PROPERTY QT_ALL_MODULES)
  foreach(m ${ARGN} ${all})
    if(TARGET qt_${m})
      list(APPEND libs qt_${m})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  string(REPLACE ";" "," group "${libs}")
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${group}>"
                        ${CMAKE_DL_LIBS} Threads::Threads m)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
endfunction()

function(qt_module name)
  cmake_parse_arguments(M "" "" "DIRS;EXCLUDE;DEPS" ${ARGN})
  set(srcs)
  set(tests)
  foreach(d ${M_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  file(GLOB_RECURSE t CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/${name}/*.cpp)
  foreach(f ${srcs})
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    endif()
  endforeach()
  list(APPEND tests ${t})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  foreach(e ${M_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/${e})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(qt_${name} STATIC ${srcs})
  set_property(GLOBAL APPEND PROPERTY QT_ALL_MODULES ${name})
  target_include_directories(qt_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  if(tests)
    set_property(GLOBAL APPEND PROPERTY QT_TESTED_MODULES ${name})
    set_property(GLOBAL PROPERTY QT_TESTS_${name} ${tests})
    set_property(GLOBAL PROPERTY QT_DEPS_${name} ${M_DEPS})
  endif()
endfunction()

function(qt_add_module_tests)
  get_property(modules GLOBAL PROPERTY QT_TESTED_MODULES)
  foreach(name ${modules})
    get_property(tests GLOBAL PROPERTY QT_TESTS_${name})
    get_property(deps GLOBAL PROPERTY QT_DEPS_${name})
    add_executable(qt_${name}_tests ${tests})
    qt_link_modules(qt_${name}_tests ${name} ${deps})
    target_link_libraries(qt_${name}_tests PRIVATE GTest::gtest GTest::gtest_main)
    add_test(NAME unit/${name} COMMAND qt_${name}_tests --gtest_brief=1)
  endforeach()
endfunction()
