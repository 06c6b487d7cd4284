# The relay's load benchmark, run by bench/cgirelay.py: a minimal C CGI
# program with a fixed answer, and a small application server for the relay.
add_executable(bench_fixed_cgi ${CMAKE_CURRENT_LIST_DIR}/fixed_cgi.c)
add_executable(bench_relay_app ${CMAKE_CURRENT_LIST_DIR}/relay_app.cpp)
target_link_libraries(bench_relay_app PRIVATE qt_zqnet Threads::Threads)
