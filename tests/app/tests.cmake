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
