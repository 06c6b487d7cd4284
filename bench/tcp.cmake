# The TCP library's throughput benchmark program, run by bench/tcp.py.
add_executable(bench_tcp ${CMAKE_CURRENT_LIST_DIR}/tcp_throughput.cpp)
target_link_libraries(bench_tcp PRIVATE ZQTCP_objects)
