# The backup tool: its library is linked into the tests, which also start the real executable
# and the reliability worker (another program posting on the register).
file(GLOB QM_BACKUP_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.cpp)
foreach(test_file ${QM_BACKUP_TESTS})
    get_filename_component(test_name ${test_file} NAME_WE)
    string(REPLACE "test_" "backup_" target ${test_name})
    if(NOT TARGET ${target})
        continue() # left out of this platform's build
    endif()
    target_link_libraries(${target} PRIVATE qm_backup)
    target_compile_definitions(${target} PRIVATE QM_WORKER="$<TARGET_FILE:reliability_worker>"
                                                 QM_BACKUP_TOOL="$<TARGET_FILE:quelmora-backup>")
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../reliability)
    add_dependencies(${target} reliability_worker quelmora-backup)
endforeach()
# Runs of the tool on tens of thousands of passengers, each killed at a random moment: six in the
# suite, two dozen with QM_FULL=1 (scripts/long-tests.sh).
set_tests_properties(backup_kill PROPERTIES TIMEOUT 900 LABELS "backup;long")

# The systemd units as the package installs them: `systemd-analyze verify` must accept both.
if(NOT WIN32)
    find_program(QM_SYSTEMD_ANALYZE systemd-analyze)
endif()
if(QM_SYSTEMD_ANALYZE)
    add_test(NAME backup_systemd_units
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/systemd_units.sh ${PROJECT_SOURCE_DIR}/packaging/systemd
                     $<TARGET_FILE:quelmora-backup>)
    set_tests_properties(backup_systemd_units PROPERTIES ENVIRONMENT "${QM_TEST_ENV}" TIMEOUT 120 LABELS backup)
elseif(NOT WIN32)
    message(WARNING "systemd-analyze missing: the backup's systemd units are not checked")
endif()

# On the throwaway PostgreSQL server: copies of a server register, restores into it, and moving
# a register between a file and a server.
if(NOT TARGET backup_server)
    # Not built where the throwaway server's proxy cannot run (Windows).
elseif(QM_WITH_POSTGRESQL)
    target_link_libraries(backup_server PRIVATE qm_test_pg)
    qm_use_pg_server(backup_server)
else()
    # A build without the server side has nothing for it to run against.
    set_target_properties(backup_server PROPERTIES EXCLUDE_FROM_ALL ON)
    set_tests_properties(backup_server PROPERTIES DISABLED ON)
endif()
