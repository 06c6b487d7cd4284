# The zqDB fetch benchmark (bench/zqdb_fetch.py): a million rows of five
# columns from SQLite written as CSV by a Quintrel program, beside sqlite3
# -csv and isql. This target runs it on request.
if(TARGET zqDB)
  add_custom_target(bench_zqdb_fetch
                    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/zqdb_fetch.py --bin ${CMAKE_BINARY_DIR}/bin
                            --lib ${CMAKE_BINARY_DIR}/lib
                    USES_TERMINAL)
  add_dependencies(bench_zqdb_fetch quintrel zqDB)
endif()
