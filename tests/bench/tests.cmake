# A short slice of the many-desks load on a register on the tests' throwaway server: four desks
# for some seconds, one of them stopped in the middle of a save. scripts/bench-server.sh runs the
# full load (twenty desks, a million passengers).
if(QM_BUILD_BENCH AND QM_WITH_POSTGRESQL)
    add_test(NAME bench_load_desks_slice
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/load_desks_slice.sh $<TARGET_FILE:quelmora-load-desks>
                     ${CMAKE_CURRENT_BINARY_DIR}/load-desks-slice)
    set_tests_properties(bench_load_desks_slice PROPERTIES
        TIMEOUT 300 LABELS "bench;server" SKIP_RETURN_CODE 77 ENVIRONMENT "${QM_TEST_ENV}")
    qm_use_pg_server(bench_load_desks_slice)
endif()

# How the backup benchmarks' scripts put their sections into docs/PERFORMANCE.md.
if(NOT WIN32)
    add_test(NAME bench_write_section COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/write_section.sh)
    set_tests_properties(bench_write_section PROPERTIES TIMEOUT 60 LABELS bench)
endif()
