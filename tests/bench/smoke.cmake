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
# The first run also leaves the medians the report is made from.
foreach(run 1 2)
    if(run EQUAL 1)
        set(out_args --benchmark_repetitions=2 --benchmark_report_aggregates_only=true
                     "--benchmark_out=${WORK}/table.json" --benchmark_out_format=json)
    else()
        set(out_args)
    endif()
    step("${BENCH}" "--register=${WORK}/datos/pasajero.db" --benchmark_min_time=0.0001 ${out_args})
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

# The timing wrapper scripts/bench.sh runs each program through, and the report it writes, on
# two made-up rounds: the report must pair the programs of each round.
find_program(PYTHON3 python3 REQUIRED)
step("${PYTHON3}" "${BENCH_SOURCE}/measure.py" "${WORK}/floor-stderr.txt" "${FLOOR}")
if(NOT STEP_OUTPUT MATCHES "^[0-9.]+ [0-9.]+ [0-9]+\n$")
    message(FATAL_ERROR "measure.py printed no wall time, CPU time and peak memory:\n${STEP_OUTPUT}")
endif()
file(WRITE "${WORK}/programs.txt" "startup 0 quelmora 10 paint 300 100 31000 0
startup 0 quelmora 100 paint 330 110 31000 0
startup 0 floor 0 paint 280 90 30000 0
startup 1 floor 0 paint 500 95 30000 2
startup 1 quelmora 100 paint 520 120 31500 2
startup 1 quelmora 10 paint 600 100 31000 2
last 0 quelmora 100 last 400 110 31000 0
last 0 peer 100 last 4000 1000 60000 0
")
file(WRITE "${WORK}/generate.txt" "100 50.0 20000\n")
step("${PYTHON3}" "${BENCH_SOURCE}/report.py" --table "${WORK}/table.json" --programs "${WORK}/programs.txt"
     --generate "${WORK}/generate.txt" --small 10 --large 100 --display offscreen --load-before "0 0 0"
     --load-after "0 0 0" --sqlite test --qt test)
foreach(expected "against the floor \\| 2 \\| 1.11× \\(1.04× – 1.18×\\)"
                 "QSqlTableModel's time over ours \\| 1 \\| 10.0× \\(10.0× – 10.0×\\)")
    if(NOT STEP_OUTPUT MATCHES "${expected}")
        message(FATAL_ERROR "the report lacks \"${expected}\":\n${STEP_OUTPUT}")
    endif()
endforeach()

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
