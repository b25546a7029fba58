# Tests on the throwaway PostgreSQL server (tests/support/pg/PgServer.cmake).
target_link_libraries(server_pg_fixture PRIVATE qm_test_pg)
qm_use_pg_server(server_pg_fixture)

target_link_libraries(server_pg_store PRIVATE qm_test_pg)
qm_use_pg_server(server_pg_store)
