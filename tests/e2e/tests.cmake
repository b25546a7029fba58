# One operator's session through the real executable, on a private X display.
find_program(QM_XVFB Xvfb)
find_program(QM_XDOTOOL xdotool)
find_program(QM_OPENBOX openbox)
find_program(QM_SQLITE3 sqlite3)
if(QM_XVFB AND QM_XDOTOOL AND QM_OPENBOX AND QM_SQLITE3)
    add_test(NAME e2e_operator
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_operator.sh
                     $<TARGET_FILE:quelmora> $<TARGET_FILE:quelmora-init>)
    set_tests_properties(e2e_operator PROPERTIES ENVIRONMENT "${QM_TEST_ENV}" TIMEOUT 120 LABELS e2e)
else()
    message(WARNING "Xvfb, xdotool, openbox or sqlite3 missing: the operator's end-to-end run is not registered")
endif()

# Two desks on one register on the tests' PostgreSQL server; the texts are read through the
# accessibility bus of a session bus of the test's own.
find_program(QM_DBUS_DAEMON dbus-daemon)
if(QM_XVFB AND QM_XDOTOOL AND QM_OPENBOX AND QM_DBUS_DAEMON AND QM_PG_SERVER_REGISTERED)
    add_test(NAME e2e_server
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_server.sh $<TARGET_FILE:quelmora>
                     $<TARGET_FILE:quelmora-init> ${CMAKE_CURRENT_LIST_DIR}/../support/pg/pg_proxy.py
                     ${CMAKE_CURRENT_LIST_DIR}/../support/window_texts.py)
    set_tests_properties(e2e_server PROPERTIES ENVIRONMENT "${QM_TEST_ENV}" TIMEOUT 240 SKIP_RETURN_CODE 77
                                               LABELS "e2e;server")
    qm_use_pg_server(e2e_server)
elseif(QM_WITH_POSTGRESQL)
    # Registered all the same, so that the run reports it skipped instead of forgetting it.
    set(QM_E2E_SERVER_MISSING "Xvfb, xdotool, openbox, dbus-daemon or the tests' PostgreSQL server missing")
    message(WARNING "${QM_E2E_SERVER_MISSING}: the two desks' end-to-end run on a server is skipped")
    add_test(NAME e2e_server COMMAND ${CMAKE_COMMAND} -E echo "SKIP: ${QM_E2E_SERVER_MISSING}")
    set_tests_properties(e2e_server PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP: " LABELS "e2e;server")
endif()
