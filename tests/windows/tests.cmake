# The Windows build only (scripts/windows.sh): the installer made from this build, installed,
# used, installed again and removed on a fresh Wine prefix; then the portable zip; then a desk
# installed onto the agency's server.
if(NOT WIN32)
    return()
endif()
if(QM_WINDOWS_INSTALLER)
    string(REPLACE "-instalador.exe" "-portable.zip" QM_WINDOWS_PORTABLE "${QM_WINDOWS_INSTALLER}")
    add_test(NAME windows_desk
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/desk.sh ${QM_WINDOWS_INSTALLER} ${QM_WINDOWS_PORTABLE})
    set_tests_properties(windows_desk PROPERTIES TIMEOUT 600 LABELS windows RUN_SERIAL TRUE)
    # The desk on the agency's server, over TLS, against the throwaway server.
    add_test(NAME windows_server COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/server.sh ${QM_WINDOWS_INSTALLER})
    set_tests_properties(windows_server PROPERTIES TIMEOUT 600 LABELS windows RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
    qm_use_pg_server(windows_server)
else()
    message(STATUS "QM_WINDOWS_INSTALLER not set: the installer's test is not registered")
endif()
