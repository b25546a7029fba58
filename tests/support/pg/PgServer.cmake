# A throwaway PostgreSQL server for the tests that need one (pg_server.sh), and the helpers
# around it: PgTestDatabase (a fresh database per test) and PgTestProxy (pg_proxy.py).
#
# A test asks for the server with qm_use_pg_server(<test> ...): CTest then starts the server
# before it and stops it after the last such test, also when tests fail, and gives the test
# QM_TEST_PG, the path of the conninfo file. `ctest -R <test>` alone does the same.
if(WIN32)
    # Cross built for Windows: the libpq the program links, found through pkg-config.
    add_library(PostgreSQL::PostgreSQL ALIAS PkgConfig::LIBPQ)
else()
    find_package(PostgreSQL REQUIRED)
endif()
# Debian's own interpreter before any other on the PATH.
find_program(QM_PYTHON3 python3 HINTS /usr/bin REQUIRED)

add_library(qm_test_pg STATIC ${CMAKE_CURRENT_LIST_DIR}/PgTestDatabase.cpp ${CMAKE_CURRENT_LIST_DIR}/PgTestDatabase.h
                              ${CMAKE_CURRENT_LIST_DIR}/PgTestProxy.cpp ${CMAKE_CURRENT_LIST_DIR}/PgTestProxy.h
                              ${CMAKE_CURRENT_LIST_DIR}/LocalSockets.cpp ${CMAKE_CURRENT_LIST_DIR}/LocalSockets.h)
target_include_directories(qm_test_pg PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qm_test_pg PUBLIC qm_platform_data PostgreSQL::PostgreSQL Qt6::Test)
target_compile_definitions(qm_test_pg PRIVATE QM_PYTHON3="${QM_PYTHON3}"
                                              QM_PG_PROXY="${CMAKE_CURRENT_LIST_DIR}/pg_proxy.py")

# scripts/test.sh stops the server in this folder too, should CTest itself be interrupted.
set(QM_PG_SERVER_DIR ${CMAKE_BINARY_DIR}/pg-server)
file(GLOB QM_PG_INITDB /usr/lib/postgresql/*/bin/initdb)
find_program(QM_SETPRIV setpriv)
if(QM_PG_INITDB AND QM_SETPRIV)
    set(QM_PG_SERVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/pg_server.sh)
    add_test(NAME pg_server_start COMMAND bash ${QM_PG_SERVER_SCRIPT} start ${QM_PG_SERVER_DIR})
    add_test(NAME pg_server_stop COMMAND bash ${QM_PG_SERVER_SCRIPT} stop ${QM_PG_SERVER_DIR})
    set_tests_properties(pg_server_start PROPERTIES FIXTURES_SETUP qm_pg_server TIMEOUT 120 LABELS server)
    set_tests_properties(pg_server_stop PROPERTIES FIXTURES_CLEANUP qm_pg_server TIMEOUT 60 LABELS server)
    set(QM_PG_SERVER_REGISTERED ON)
else()
    message(WARNING "PostgreSQL server (postgresql) or setpriv missing: the tests on a server skip")
endif()

# A test that finds no server says so in these words (PgTestDatabase::unavailableReason): CTest
# then counts it as skipped, never as passed. scripts/test.sh fails when a test labelled server
# was skipped and QM_REQUIRE_SERVER_TESTS=1, as CI sets it.
set(QM_PG_UNAVAILABLE_TEXT "no PostgreSQL test server")

function(qm_use_pg_server)
    foreach(test ${ARGN})
        set_property(TEST ${test} APPEND PROPERTY SKIP_REGULAR_EXPRESSION "${QM_PG_UNAVAILABLE_TEXT}")
        get_property(labels TEST ${test} PROPERTY LABELS)
        if(NOT "server" IN_LIST labels)
            set_property(TEST ${test} APPEND PROPERTY LABELS server)
        endif()
        if(QM_PG_SERVER_REGISTERED)
            set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED qm_pg_server)
            set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "QM_TEST_PG=${QM_PG_SERVER_DIR}/conninfo")
        endif()
    endforeach()
endfunction()
