# The Windows build only (scripts/windows.sh): the installer made from this build, installed,
# used, installed again and removed on a fresh Wine prefix.
if(NOT WIN32)
    return()
endif()
if(QM_WINDOWS_INSTALLER)
    add_test(NAME windows_desk COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/desk.sh ${QM_WINDOWS_INSTALLER})
    set_tests_properties(windows_desk PROPERTIES TIMEOUT 600 LABELS windows RUN_SERIAL TRUE)
else()
    message(STATUS "QM_WINDOWS_INSTALLER not set: the installer's test is not registered")
endif()
