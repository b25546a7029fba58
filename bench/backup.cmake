# What a backup costs the front desk: scripts/bench-backup.sh runs it on a million passengers.
if(TARGET qm_backup)
    add_executable(quelmora-bench-backup ${CMAKE_CURRENT_LIST_DIR}/bench_backup.cpp)
    target_link_libraries(quelmora-bench-backup PRIVATE qm_backup qm_data)

    # Smoke test: it runs on a small register and prints its figures. It times nothing.
    if(QM_BUILD_TESTS)
        add_test(NAME bench_backup_smoke
                 COMMAND ${CMAKE_COMMAND}
                         -DGENERATE=$<TARGET_FILE:quelmora-generate>
                         -DBENCH=$<TARGET_FILE:quelmora-bench-backup>
                         -DWORK=${CMAKE_CURRENT_BINARY_DIR}/backup-smoke
                         -P ${PROJECT_SOURCE_DIR}/tests/bench/backup_smoke.cmake)
        set_tests_properties(bench_backup_smoke PROPERTIES
            TIMEOUT 300 LABELS bench
            ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    endif()
endif()
