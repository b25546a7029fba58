# The register on a PostgreSQL server against the file, and many desks on one server register.
# scripts/bench-server.sh runs both; tests/bench/tests.cmake runs a short slice of the load on the
# tests' throwaway server.
add_executable(quelmora-bench-stores ${CMAKE_CURRENT_LIST_DIR}/bench_stores.cpp)
target_link_libraries(quelmora-bench-stores PRIVATE qm_ui)

if(QM_WITH_POSTGRESQL)
    add_executable(quelmora-load-desks ${CMAKE_CURRENT_LIST_DIR}/load_desks.cpp ${CMAKE_CURRENT_LIST_DIR}/load_desk.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/load_check.cpp ${CMAKE_CURRENT_LIST_DIR}/LoadDesks.h)
    target_link_libraries(quelmora-load-desks PRIVATE qm_data)
endif()

if(QM_WITH_POSTGRESQL)
    # Statements prepared once against their text sent every time, on one connection.
    add_executable(quelmora-bench-prepared ${CMAKE_CURRENT_LIST_DIR}/bench_prepared.cpp)
    target_link_libraries(quelmora-bench-prepared PRIVATE qm_platform_data)
endif()
