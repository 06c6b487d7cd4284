# The referents benchmark (bench/referents.py) runs the quintrel program
# itself: 200 MB of deferred output with 100000 referents, peak memory and
# time measured with /usr/bin/time -v. This target runs it on request.
add_custom_target(bench_referents
                  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/referents.py --bin ${CMAKE_BINARY_DIR}/bin
                  USES_TERMINAL)
add_dependencies(bench_referents quintrel)
