# The HTTP server benchmark program, run by bench/httpd.py.
add_executable(bench_httpd ${CMAKE_CURRENT_LIST_DIR}/httpd_serve.cpp)
target_link_libraries(bench_httpd PRIVATE qt_httpd)
