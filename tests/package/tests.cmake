# The Debian package built, checked by lintian and appstreamcli, installed and used by operators
# of the desk, upgraded, removed and purged. It changes the machine (a package, a group, users,
# /var/lib/quelmora) and puts it back; it runs alone, since it builds a Release tree of its own
# and would slow the timed waits of the other tests down. Skipped where not run as root.
add_test(NAME package_install
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_install.sh ${CMAKE_BINARY_DIR}/package)
set_tests_properties(package_install PROPERTIES TIMEOUT 1800 LABELS package RUN_SERIAL TRUE
                                                SKIP_RETURN_CODE 77)

# The README's "Several desks" followed on one machine: the package installed, a PostgreSQL
# server of the test's own with TLS, the register made on it, operators with a password or a
# client certificate. It shares the package's build folder with package_install, so the second
# build only relinks what changed; like it, it changes the machine, runs alone and needs root.
add_test(NAME package_server
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_server.sh ${CMAKE_BINARY_DIR}/package)
set_tests_properties(package_server PROPERTIES TIMEOUT 1800 LABELS package RUN_SERIAL TRUE
                                               SKIP_RETURN_CODE 77)

# The README's set-up of the server, its commands read from the README and run as written on a
# throwaway cluster whose pg_hba.conf starts as Debian's, and the administrator's guide's steps
# for operators and a revoked certificate the same way. It adds a user (and the group quelmora
# where there is none) and removes them again; it needs root, and quelmora-init from this build.
add_test(NAME package_server_setup
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_server_setup.sh $<TARGET_FILE:quelmora-init>)
set_tests_properties(package_server_setup PROPERTIES ENVIRONMENT "${QM_TEST_ENV}" TIMEOUT 600 LABELS package
                                                     SKIP_RETURN_CODE 77)

# The previous release's package (packaging/releases), with a register, copies and the timer,
# upgraded to this one's: run with the long tests (scripts/long-tests.sh), as root, alone.
add_test(NAME package_upgrade
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_upgrade.sh ${CMAKE_BINARY_DIR}/package)
set_tests_properties(package_upgrade PROPERTIES TIMEOUT 3600 LABELS "package;long;release" RUN_SERIAL TRUE
                                                SKIP_RETURN_CODE 77)
