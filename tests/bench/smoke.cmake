# Runs the generator, every table benchmark once, the QSqlTableModel program, the bare Qt window
# and the program's own start-up measure on a 100-passenger register. Fails on any error;
# measures nothing.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(step)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${ARGN}\nexit: ${rc}\n${out}\n${err}")
    endif()
    set(STEP_OUTPUT "${out}${err}" PARENT_SCOPE)
endfunction()

step("${GENERATE}" "${WORK}/datos/pasajero.db" 100)

# Twice: the writing benchmarks leave the register as they found them, so the second run still
# names a register of 100 passengers.
foreach(run 1 2)
    step("${BENCH}" "--register=${WORK}/datos/pasajero.db" --benchmark_min_time=0.0001)
    foreach(op Open First Last MoveBy1 MoveByPage SetRecNoStart SetRecNoMiddle SetRecNoEnd RecordCountAfterOpen
               RecNoAfterLocateMiddle RecNoAfterLocateLate LocateFirst LocateLate LocateMiss InsertPost EditPost
               Delete WindowRead CommitFloor CountRows)
        if(NOT STEP_OUTPUT MATCHES "${op}/100/")
            message(FATAL_ERROR "benchmark ${op}/100 did not run:\n${STEP_OUTPUT}")
        endif()
    endforeach()
    if(STEP_OUTPUT MATCHES "ERROR OCCURRED")
        message(FATAL_ERROR "a benchmark failed:\n${STEP_OUTPUT}")
    endif()
endforeach()

execute_process(COMMAND "${GENERATE}" "${WORK}/datos/pasajero.db" 100 RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "exists already")
    message(FATAL_ERROR "the generator wrote over an existing register (${rc}): ${err}")
endif()

step("${PEER}" "${WORK}/datos/pasajero.db" last)
if(NOT STEP_OUTPUT MATCHES "last row painted: [0-9]+ ms, 100 rows")
    message(FATAL_ERROR "the QSqlTableModel program did not reach the last row:\n${STEP_OUTPUT}")
endif()

step("${FLOOR}")
if(NOT STEP_OUTPUT MATCHES "first paint: [0-9]+ ms")
    message(FATAL_ERROR "the bare Qt window did not paint:\n${STEP_OUTPUT}")
endif()

# The program itself, started beside the register, ends by itself after painting its grid.
file(COPY "${PROGRAM}" DESTINATION "${WORK}")
get_filename_component(program_name "${PROGRAM}" NAME)
foreach(mode paint last)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env QUELMORA_BENCH_EXIT=${mode} "${WORK}/${program_name}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "quelmora with QUELMORA_BENCH_EXIT=${mode} ended with ${rc}:\n${out}\n${err}")
    endif()
endforeach()
