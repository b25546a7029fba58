# The Debian package built, checked by lintian and appstreamcli, installed and used by operators
# of the desk, upgraded, removed and purged. It changes the machine (a package, a group, users,
# /var/lib/quelmora) and puts it back; it runs alone, since it builds a Release tree of its own
# and would slow the timed waits of the other tests down. Skipped where not run as root.
add_test(NAME package_install
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_install.sh ${CMAKE_BINARY_DIR}/package)
set_tests_properties(package_install PROPERTIES TIMEOUT 1800 LABELS package RUN_SERIAL TRUE
                                                SKIP_RETURN_CODE 77)
