# Runs the backup benchmark on a 300-passenger register with few posts. Fails on any error;
# measures nothing.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

foreach(command "${GENERATE};${WORK}/datos/pasajero.db;300" "${BENCH};${WORK}/datos/pasajero.db;20;1")
    execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${command}\nexit: ${rc}\n${out}\n${err}")
    endif()
endforeach()

foreach(expected "Daily backup of 300 passengers" "no backup running" "while backups run" "Longest extra wait"
                 "Restore of the copy taken before the posts")
    string(FIND "${out}" "${expected}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "the benchmark did not report \"${expected}\":\n${out}")
    endif()
endforeach()

execute_process(COMMAND sqlite3 "${WORK}/datos/pasajero.db" "SELECT count(*) FROM pasajero" OUTPUT_VARIABLE count
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT count STREQUAL "300")
    message(FATAL_ERROR "the benchmark left ${count} passengers in a register of 300")
endif()
