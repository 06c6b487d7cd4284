# The XML instance parser's benchmark program, run by bench/xml_parse.py.
add_executable(bench_xml_parse ${CMAKE_CURRENT_LIST_DIR}/xml_parse.cpp)
qt_link_modules(bench_xml_parse markup system)
