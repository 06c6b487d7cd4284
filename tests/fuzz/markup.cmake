# A short, fixed-seed run of the markup parsers' mutation fuzzer (the long
# runs are made by hand: tests/fuzz/markup_fuzz.py --seconds N, or the
# libFuzzer target built by tests/fuzz/markup_libfuzzer.sh).
if(TARGET markup-events)
  add_test(NAME fuzz/markup
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/markup_fuzz.py
                   --program $<TARGET_FILE:markup-events>
                   --xmlconf ${CMAKE_BINARY_DIR}/xmlconf/package/xmlconf
                   --iterations 160 --jobs 2 --seed 1 --differential --timeout 60)
  set_tests_properties(fuzz/markup PROPERTIES TIMEOUT 600)
endif()
