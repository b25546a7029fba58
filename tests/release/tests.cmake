# The previous release against this one (upgrade.sh): run in full by scripts/long-tests.sh.
if(QM_PG_SERVER_REGISTERED)
    add_test(NAME release_upgrade COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/upgrade.sh $<TARGET_FILE:quelmora-init>
                                          $<TARGET_FILE:reliability_worker>)
    set_tests_properties(release_upgrade PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 3600 LABELS "server;long;release")
    qm_use_pg_server(release_upgrade)
endif()

# SQLite, OpenSSL and libpq for Windows built from an empty cache, Qt reused (windows_fresh_libs.sh).
add_test(NAME release_windows_fresh_libs COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows_fresh_libs.sh)
set_tests_properties(release_windows_fresh_libs PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 3600 LABELS "long;release"
                                                           RUN_SERIAL TRUE)
