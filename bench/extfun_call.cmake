# The external-call benchmark (bench/extfun_call.py) runs the quintrel
# program itself: a million calls of the test library's xl_increment against
# the same function written in the language. This target runs it on request.
add_custom_target(bench_extfun_call
                  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/extfun_call.py --bin ${CMAKE_BINARY_DIR}/bin
                          --lib ${CMAKE_BINARY_DIR}/lib
                  USES_TERMINAL)
add_dependencies(bench_extfun_call quintrel qtextlib)
