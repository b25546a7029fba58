# The register generator, the table cursor's benchmarks, the QSqlTableModel program they are
# compared with and the bare Qt window that is the floor of any start-up. scripts/bench.sh runs
# them all; the smoke test below runs each once.

add_executable(quelmora-generate ${CMAKE_CURRENT_LIST_DIR}/generate_register.cpp)
target_link_libraries(quelmora-generate PRIVATE qm_data)

find_package(benchmark QUIET)
if(benchmark_FOUND)
    add_executable(quelmora-bench-table ${CMAKE_CURRENT_LIST_DIR}/bench_table.cpp)
    target_link_libraries(quelmora-bench-table PRIVATE qm_data benchmark::benchmark)
else()
    message(STATUS "Google Benchmark not found: quelmora-bench-table is not built")
endif()

find_package(Qt6 QUIET COMPONENTS Sql)
if(Qt6Sql_FOUND)
    add_executable(quelmora-peer ${CMAKE_CURRENT_LIST_DIR}/peer_sqltablemodel.cpp)
    target_link_libraries(quelmora-peer PRIVATE Qt6::Sql Qt6::Widgets)
else()
    message(STATUS "Qt SQL not found: quelmora-peer is not built")
endif()

add_executable(quelmora-floor ${CMAKE_CURRENT_LIST_DIR}/floor_window.cpp)
target_link_libraries(quelmora-floor PRIVATE Qt6::Widgets)

# Smoke test: everything above builds and runs once on a small register. It times nothing.
if(QM_BUILD_TESTS AND TARGET quelmora-bench-table AND TARGET quelmora-peer AND TARGET quelmora-bench)
    add_test(NAME bench_smoke
             COMMAND ${CMAKE_COMMAND}
                     -DGENERATE=$<TARGET_FILE:quelmora-generate>
                     -DBENCH=$<TARGET_FILE:quelmora-bench-table>
                     -DPEER=$<TARGET_FILE:quelmora-peer>
                     -DPROGRAM=$<TARGET_FILE:quelmora-bench>
                     -DFLOOR=$<TARGET_FILE:quelmora-floor>
                     -DBENCH_SOURCE=${CMAKE_CURRENT_LIST_DIR}
                     -DWORK=${CMAKE_CURRENT_BINARY_DIR}/smoke
                     -P ${PROJECT_SOURCE_DIR}/tests/bench/smoke.cmake)
    set_tests_properties(bench_smoke PROPERTIES
        TIMEOUT 300 LABELS bench
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
