# Random operator sessions against a model (tests/soak). The writer is another copy of the
# program on the register; the sessions' helpers are shared by the soak run and its regressions.
add_executable(soak_writer ${CMAKE_CURRENT_LIST_DIR}/soak_writer.cpp)
target_include_directories(soak_writer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../reliability)
target_link_libraries(soak_writer PRIVATE qm_data)

file(GLOB QM_SOAK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
list(FILTER QM_SOAK_SOURCES EXCLUDE REGEX "/(test_[^/]*|soak_writer)\\.cpp$")
if(NOT QM_WITH_POSTGRESQL)
    list(FILTER QM_SOAK_SOURCES EXCLUDE REGEX "/PgRegister\\.(cpp|h)$")
endif()
add_library(qm_soak STATIC ${QM_SOAK_SOURCES})
target_include_directories(qm_soak PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../reliability)
target_link_libraries(qm_soak PUBLIC qm_test_support)
target_compile_definitions(qm_soak PRIVATE QM_SOAK_WRITER="$<TARGET_FILE:soak_writer>")
add_dependencies(qm_soak soak_writer)

foreach(target soak_operator soak_regressions)
    target_link_libraries(${target} PRIVATE qm_soak)
endforeach()
target_compile_definitions(soak_regressions PRIVATE QM_SOAK_REGRESSIONS="${CMAKE_CURRENT_LIST_DIR}/regressions")
# The bounded run of the CI: a fixed seed and a fresh one, well under two minutes together.
set_tests_properties(soak_operator PROPERTIES TIMEOUT 600)

# A slice of the same run with the register on the tests' PostgreSQL server and another desk
# writing to it: a fixed seed whose 300 steps add, correct and delete passengers and have
# corrections refused because the other desk changed the passenger first.
if(QM_WITH_POSTGRESQL)
    add_test(NAME soak_operator_server COMMAND soak_operator session)
    set_tests_properties(soak_operator_server PROPERTIES
                         ENVIRONMENT "${QM_TEST_ENV};QM_TEST_STORE=server;QM_SOAK_SEEDS=6;QM_SOAK_STEPS=300"
                         TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIP   : " LABELS "soak;server")
    qm_use_pg_server(soak_operator_server)
endif()
