# Another program on the register: the reliability tests start it, kill it and race it.
add_executable(reliability_worker ${CMAKE_CURRENT_LIST_DIR}/worker.cpp)
target_link_libraries(reliability_worker PRIVATE qm_data)

# The program's start-up with a recorder of its message boxes, for the start-up test.
add_executable(reliability_startup_probe ${CMAKE_CURRENT_LIST_DIR}/startup_probe.cpp)
target_link_libraries(reliability_startup_probe PRIVATE qm_test_support)

file(GLOB QM_RELIABILITY_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.cpp)
foreach(test_file ${QM_RELIABILITY_TESTS})
    get_filename_component(test_name ${test_file} NAME_WE)
    string(REPLACE "test_" "reliability_" target ${test_name})
    if(NOT TARGET ${target})
        continue() # left out of this platform's build
    endif()
    target_compile_definitions(${target} PRIVATE QM_WORKER="$<TARGET_FILE:reliability_worker>"
                                                 QM_STARTUP_PROBE="$<TARGET_FILE:reliability_startup_probe>")
    add_dependencies(${target} reliability_worker reliability_startup_probe)
endforeach()

# A short libFuzzer run of each harness in fuzz/ (scripts/long-tests.sh runs them for longer),
# built with clang by scripts/fuzz.sh in a
# build folder of its own (the first run compiles it, which takes a few minutes).
if(NOT WIN32)
    find_program(QM_CLANGXX clang++)
endif()
if(QM_CLANGXX)
    execute_process(COMMAND ${QM_CLANGXX} -print-resource-dir OUTPUT_VARIABLE QM_CLANG_RESOURCES
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(GLOB QM_LIBFUZZER "${QM_CLANG_RESOURCES}/lib/linux/libclang_rt.fuzzer-*.a")
endif()
if(QM_LIBFUZZER)
    add_test(NAME reliability_fuzz COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh 10)
    set_tests_properties(reliability_fuzz PROPERTIES ENVIRONMENT "QM_FUZZ_BUILD_DIR=${CMAKE_BINARY_DIR}/fuzz"
                                                     TIMEOUT 1800 LABELS reliability)
elseif(NOT WIN32)
    message(WARNING "clang++ or libFuzzer (libclang-rt-dev) missing: the fuzzers are not built or run")
endif()
