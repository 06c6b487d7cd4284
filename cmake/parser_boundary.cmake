# qt_check_parser_boundary()
#
# The parsers' clients read them through include/ (the parser table and
# records): no source outside markup/ includes a header of markup/kernel/ or
# markup/sgmldecl/. The parsers' own unit tests (tests/unit/markup/) and
# benchmarks (bench/) are theirs and may. Checked on every build: the target
# qt_parser_boundary reads the sources again whenever one of them changes and
# fails with the file and line of an include that reaches round the table.
#
# Run as a script (cmake -DQT_SOURCES=<file> -DQT_STAMP=<file> -P this file),
# it checks the sources listed in QT_SOURCES, one a line.

set(QT_PARSER_BOUNDARY_DIRS cgirelay compiler driver extfun include libraries runtime system
                            tests vm)

if(CMAKE_SCRIPT_MODE_FILE)
  file(STRINGS ${QT_SOURCES} sources)
  set(failures "")
  foreach(f ${sources})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]markup/(kernel|sgmldecl)/")
    foreach(l ${lines})
      string(APPEND failures "  ${f}: ${l}\n")
    endforeach()
  endforeach()
  if(failures)
    message(FATAL_ERROR "Includes of the parsers' own headers outside markup/ (read the "
                        "parsers through include/markup_parser.h and markup_records.h):\n"
                        "${failures}")
  endif()
  file(WRITE ${QT_STAMP} "")
  return()
endif()

function(qt_check_parser_boundary)
  set(sources)
  foreach(d ${QT_PARSER_BOUNDARY_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp
         ${CMAKE_SOURCE_DIR}/${d}/*.h)
    list(APPEND sources ${s})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/tests/unit/markup/")
  set(list ${CMAKE_BINARY_DIR}/parser_boundary_sources.txt)
  string(REPLACE ";" "\n" text "${sources}")
  file(WRITE ${list} "${text}\n")
  set(stamp ${CMAKE_BINARY_DIR}/parser_boundary.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DQT_SOURCES=${list} -DQT_STAMP=${stamp} -P
            ${CMAKE_SOURCE_DIR}/cmake/parser_boundary.cmake
    DEPENDS ${sources} ${list} ${CMAKE_SOURCE_DIR}/cmake/parser_boundary.cmake
    COMMENT "Checking that only markup/ includes the parsers' own headers"
    VERBATIM)
  add_custom_target(qt_parser_boundary ALL DEPENDS ${stamp})
endfunction()
