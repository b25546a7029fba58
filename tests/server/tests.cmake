# Tests on the throwaway PostgreSQL server (tests/support/pg/PgServer.cmake).
if(QM_WITH_POSTGRESQL)
    target_link_libraries(server_pg_fixture PRIVATE qm_test_pg)
    target_link_libraries(server_pg_store PRIVATE qm_test_pg)
    target_link_libraries(server_pg_connection PRIVATE qm_test_pg)
    target_link_libraries(server_pg_wait PRIVATE qm_test_pg)
    target_link_libraries(server_pg_round_trips PRIVATE qm_test_pg)
    target_link_libraries(server_pg_early_connection PRIVATE qm_test_pg)
    target_link_libraries(server_pg_hostile PRIVATE qm_test_pg)
    target_link_libraries(server_pg_layout PRIVATE qm_test_pg)
    qm_use_pg_server(server_pg_fixture server_pg_store server_pg_connection server_pg_wait server_pg_round_trips
                     server_pg_early_connection server_pg_hostile server_pg_layout)
    # A desk in Spanish, where libpq and the C library speak Spanish too; the test fails when the
    # locale is missing (scripts/install-deps.sh makes it).
    set_property(TEST server_pg_connection APPEND PROPERTY ENVIRONMENT "LC_ALL=es_ES.UTF-8")
    # A desk's pasajero.servidor read by the desk and the backup tool, in C and in Spanish: no
    # server is needed, the faults are found before any connection.
    target_link_libraries(server_pg_server_file PRIVATE qm_backup)
    set_property(TEST server_pg_server_file APPEND PROPERTY ENVIRONMENT "LC_ALL=C")
    add_test(NAME server_pg_server_file_es COMMAND server_pg_server_file)
    set_tests_properties(server_pg_server_file_es PROPERTIES
                         ENVIRONMENT "${QM_TEST_ENV};LC_ALL=es_ES.UTF-8;QM_TEST_LOCALE=es_ES" TIMEOUT 300 LABELS server)

    # The cursor's and the windows' tests once more, on a register the server keeps
    # (TempRegister makes it there when QM_TEST_STORE=server). Each takes minutes there, so the
    # suite runs a third of their functions (tests/support/slice.sh), all of them with QM_FULL=1.
    set(QM_TESTS_ON_BOTH_STORES
        platform_table_ops platform_table_window platform_table_concurrency platform_table_fields
        platform_datagrid ui_agregarpasajero ui_buscarpasajero ui_buscarpasajero_correccion ui_menuprincipal)
    foreach(test ${QM_TESTS_ON_BOTH_STORES})
        add_test(NAME ${test}_server COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/slice.sh $<TARGET_FILE:${test}>)
        set_tests_properties(${test}_server PROPERTIES ENVIRONMENT "${QM_TEST_ENV};QM_TEST_STORE=server"
                                                       TIMEOUT 300 LABELS "server;long")
        qm_use_pg_server(${test}_server)
    endforeach()
endif()
