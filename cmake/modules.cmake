# qt_module(<name> DIRS <dir>... [EXCLUDE <file>...] [DEPS <module>...]
#           [TEST_DEPS <module>...])
#
# Makes the static library qt_<name> from the .cpp files under DIRS, linked
# with the modules named in DEPS and with no other module; and the unit-test
# program qt_<name>_tests from the *_test.cpp files under DIRS and
# tests/unit/<name>/, linked with the module and the modules named in
# TEST_DEPS (what the tests' fixtures use besides). New files are picked up
# without editing any CMakeLists.
#
# The declarations are checked when the modules are built: for each module,
# qt_finish_modules() links every object of it into the shared library
# qt_<name>_links against the check libraries of the modules named in DEPS
# only, with no undefined symbol allowed. A call into a module that DEPS does
# not name fails that link with the name of the symbol. Modules that must
# call each other name each other (the virtual machine, the run time and the
# external-function interface); modules that reach one another through DEPS
# are checked as one, against what any of them names besides.
#
# Programs link the modules they name (qt_link_modules) and, through them,
# what those modules name.

# The libraries of the system every module may use.
set(QT_SYSTEM_LIBRARIES ${CMAKE_DL_LIBS} Threads::Threads m)

function(qt_module name)
  cmake_parse_arguments(M "" "" "DIRS;EXCLUDE;DEPS;TEST_DEPS" ${ARGN})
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
  target_include_directories(qt_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(qt_${name} PUBLIC ${QT_SYSTEM_LIBRARIES})
  set_property(GLOBAL APPEND PROPERTY QT_ALL_MODULES ${name})
  set_property(GLOBAL PROPERTY QT_DEPS_${name} ${M_DEPS})
  if(tests)
    set_property(GLOBAL APPEND PROPERTY QT_TESTED_MODULES ${name})
    set_property(GLOBAL PROPERTY QT_TESTS_${name} ${tests})
    set_property(GLOBAL PROPERTY QT_TEST_DEPS_${name} ${M_TEST_DEPS})
  endif()
endfunction()

# Links the program with the named modules (and what they name).
function(qt_link_modules target)
  foreach(m ${ARGN})
    if(NOT TARGET qt_${m})
      message(FATAL_ERROR "${target} links the module ${m}, which does not exist")
    endif()
    target_link_libraries(${target} PRIVATE qt_${m})
  endforeach()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
endfunction()

# Called once every module exists: links the modules with what they name,
# makes their check libraries and their unit-test programs.
function(qt_finish_modules)
  get_property(modules GLOBAL PROPERTY QT_ALL_MODULES)
  set(empty ${CMAKE_BINARY_DIR}/qt_links_check.cpp)
  file(WRITE ${empty} "// The module check libraries hold only their modules' objects.\n")
  foreach(name ${modules})
    get_property(deps GLOBAL PROPERTY QT_DEPS_${name})
    foreach(d ${deps})
      if(NOT TARGET qt_${d})
        message(FATAL_ERROR "The module ${name} names the module ${d}, which does not exist")
      endif()
      target_link_libraries(qt_${name} PUBLIC qt_${d})
    endforeach()
  endforeach()

  # The modules each module reaches through DEPS, itself included.
  foreach(name ${modules})
    set(reach ${name})
    set(queue ${name})
    while(queue)
      list(POP_FRONT queue m)
      get_property(mdeps GLOBAL PROPERTY QT_DEPS_${m})
      foreach(d ${mdeps})
        if(NOT d IN_LIST reach)
          list(APPEND reach ${d})
          list(APPEND queue ${d})
        endif()
      endforeach()
    endwhile()
    set(reach_${name} ${reach})
  endforeach()

  foreach(name ${modules})
    # The modules checked with this one: those that it reaches and that
    # reach it back, however long the way round.
    set(unit ${name})
    foreach(d ${reach_${name}})
      if(NOT d STREQUAL name AND name IN_LIST reach_${d})
        list(APPEND unit ${d})
      endif()
    endforeach()
    set(against)
    foreach(u ${unit})
      get_property(udeps GLOBAL PROPERTY QT_DEPS_${u})
      list(APPEND against ${udeps})
    endforeach()
    list(REMOVE_DUPLICATES against)
    list(REMOVE_ITEM against ${unit})
    # The archives by file, so that what they name does not come with them.
    add_library(qt_${name}_links SHARED ${empty})
    set(archives)
    foreach(u ${unit})
      list(APPEND archives $<TARGET_FILE:qt_${u}>)
      add_dependencies(qt_${name}_links qt_${u})
    endforeach()
    target_link_libraries(qt_${name}_links PRIVATE "-Wl,--whole-archive" ${archives}
                          "-Wl,--no-whole-archive" ${QT_SYSTEM_LIBRARIES})
    foreach(a ${against})
      target_link_libraries(qt_${name}_links PRIVATE qt_${a}_links)
    endforeach()
    target_link_options(qt_${name}_links PRIVATE LINKER:--no-undefined)
    set_target_properties(qt_${name}_links PROPERTIES LIBRARY_OUTPUT_DIRECTORY
                                                      ${CMAKE_BINARY_DIR}/module_links)
  endforeach()

  get_property(tested GLOBAL PROPERTY QT_TESTED_MODULES)
  foreach(name ${tested})
    get_property(tests GLOBAL PROPERTY QT_TESTS_${name})
    get_property(deps GLOBAL PROPERTY QT_TEST_DEPS_${name})
    add_executable(qt_${name}_tests ${tests})
    qt_link_modules(qt_${name}_tests ${name} ${deps})
    target_link_libraries(qt_${name}_tests PRIVATE GTest::gtest GTest::gtest_main)
    add_test(NAME unit/${name} COMMAND qt_${name}_tests --gtest_brief=1)
  endforeach()
endfunction()
