# Sourced by the shell tests that work on a PostgreSQL server of their own or the tests' shared one.

# The caller's PGHOST, PGPASSFILE, PGSERVICE... must steer neither psql nor the programs under
# test at another server.
clear_pg_environment() {
    local variable
    for variable in $(compgen -e); do
        [[ "$variable" == PG* ]] && unset "$variable"
    done
    return 0
}

# The newest installed PostgreSQL's programs folder (empty when there is none).
pg_bindir() {
    (ls -d /usr/lib/postgresql/*/bin 2>/dev/null || true) | sort -V | tail -n 1
}

# The tests' shared server (QM_TEST_PG, set by CTest): clears the PG* environment and sets admin
# to the superuser's conninfo, or ends the test as skipped when no server was started for it.
use_test_server() {
    clear_pg_environment
    if [[ -z "${QM_TEST_PG:-}" || ! -s "$QM_TEST_PG" ]]; then
        echo "SKIP: no test server (QM_TEST_PG); run it through CTest"
        exit 77
    fi
    admin="$(head -1 "$QM_TEST_PG")"
}
