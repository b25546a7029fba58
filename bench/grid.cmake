# The passenger grid on a register of a million passengers (run by hand; prints timings).
if(TARGET qm_test_support)
    add_executable(bench_datagrid ${CMAKE_CURRENT_LIST_DIR}/bench_datagrid.cpp)
    target_link_libraries(bench_datagrid PRIVATE qm_test_support)
endif()
