# The function-call benchmark (bench/function_call.py): a program's own
# function call and the empty loop, beside an external call, in paired turns.
add_custom_target(bench_function_call
                  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/function_call.py --bin ${CMAKE_BINARY_DIR}/bin
                          --lib ${CMAKE_BINARY_DIR}/lib
                  USES_TERMINAL)
add_dependencies(bench_function_call quintrel qtextlib)
