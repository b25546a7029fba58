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
