# The keyed-shelf benchmark program (bench_shelf_keys): fill and search
# times of shelves of keyed items at doubling sizes.
add_executable(bench_shelf_keys ${CMAKE_CURRENT_LIST_DIR}/shelf_keys.cpp)
qt_link_modules(bench_shelf_keys vm system)
