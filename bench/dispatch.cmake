# The dispatch-loop benchmark program, run by bench/dispatch.py.
add_executable(bench_dispatch ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
               ${CMAKE_SOURCE_DIR}/tests/unit/runtime/image_builder.cpp)
target_include_directories(bench_dispatch PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit/runtime)
qt_link_modules(bench_dispatch vm system)
