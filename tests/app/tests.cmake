# The three programs' --help, --version and refused command lines (test_commandline.cpp), the
# version as the generated header gives it.
target_link_libraries(app_commandline PRIVATE qm_version)
target_compile_definitions(app_commandline PRIVATE QM_QUELMORA="$<TARGET_FILE:quelmora>"
                                                   QM_QUELMORA_INIT="$<TARGET_FILE:quelmora-init>"
                                                   QM_QUELMORA_BACKUP="$<TARGET_FILE:quelmora-backup>")
add_dependencies(app_commandline quelmora quelmora-init quelmora-backup)

# The real executable, started on good and broken registers and driven on a virtual X display.
find_program(QM_XVFB_RUN xvfb-run)
find_program(QM_XDOTOOL xdotool)
find_program(QM_OPENBOX openbox)
if(QM_XVFB_RUN AND QM_XDOTOOL AND QM_OPENBOX)
    add_test(NAME app_startup
             COMMAND ${QM_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                     bash ${CMAKE_CURRENT_LIST_DIR}/startup.sh $<TARGET_FILE:quelmora> $<TARGET_FILE:quelmora-init>)
    set_tests_properties(app_startup PROPERTIES ENVIRONMENT "${QM_TEST_ENV}" TIMEOUT 300 LABELS app)
else()
    message(WARNING "xvfb-run, xdotool or openbox missing: the start-up test of the program is not registered")
endif()

# The install rules, run into a scratch prefix.
find_program(QM_SQLITE3 sqlite3)
if(QM_SQLITE3)
    add_test(NAME app_install COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(app_install PROPERTIES ENVIRONMENT "${QM_TEST_ENV}" TIMEOUT 120 LABELS app)
else()
    message(WARNING "sqlite3 missing: the install test is not registered")
endif()
