# The dispatch-loop benchmark program, run by bench/dispatch.py.
add_executable(bench_dispatch ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
               ${CMAKE_SOURCE_DIR}/tests/unit/runtime/image_builder.cpp)
target_include_directories(bench_dispatch PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit/runtime)
qt_link_modules(bench_dispatch vm runtime system markup)

# Test helper of the saved-program cases (tests/e2e/vm_saved.cases): writes a
# compiled image through the compressing channel, then runs quintrel -load.
add_executable(vm_save_image ${CMAKE_CURRENT_LIST_DIR}/dispatch_save_image.cpp)
qt_link_modules(vm_save_image driver system compiler vm runtime markup extfun)
