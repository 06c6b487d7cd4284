# The DTD loading benchmark program, run by bench/dtd_load.py.
add_executable(bench_dtd_load ${CMAKE_CURRENT_LIST_DIR}/dtd_load.cpp)
qt_link_modules(bench_dtd_load markup system)
