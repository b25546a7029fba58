#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, reached only over 127.0.0.1.
#
#   pg_server.sh start DIR   a fresh cluster on a free port; writes DIR/conninfo
#   pg_server.sh stop DIR    stops it, removes the cluster and DIR; harmless when nothing runs
#
# DIR/conninfo is one libpq connection string for the superuser qm_admin, for example
# "host=127.0.0.1 port=41234 user=qm_admin dbname=postgres". Over 127.0.0.1, qm_admin and the
# members of the group role qm_trusted get in without a password; every other role needs its
# SCRAM password, so a test can show an authentication being refused.
#
# The cluster lives in a fresh folder $TMPDIR/qm-pg.XXXXXX (named in DIR/cluster): the account
# that owns it must reach it wherever DIR is. initdb refuses root, so under root the cluster
# belongs to the existing unprivileged account "nobody" (through setpriv) and no account is
# created; otherwise to the caller. There is no Unix socket, and durability is off since nothing
# here outlives the run. The package's own cluster (15/main, port 5432) is neither used nor
# touched. QM_PG_BINDIR picks the server's programs (default: the newest installed version).
set -euo pipefail

usage() {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}
(($# == 2)) || usage
command="$1"
dir="$2"

# The caller's PGHOST, PGPORT, PGDATA... must not steer the tools at another server.
for variable in $(compgen -e); do
    [[ "$variable" == PG* ]] && unset "$variable"
done

bindir="${QM_PG_BINDIR:-$( (ls -d /usr/lib/postgresql/*/bin 2>/dev/null || true) | sort -V | tail -n 1)}"

python="$(command -v /usr/bin/python3 || echo python3)"

owner_uid="$(id -u)"
owner_gid="$(id -g)"
if ((owner_uid == 0)); then
    owner_uid="$(id -u nobody)"
    owner_gid="$(id -g nobody)"
fi

# Runs a server program as the cluster's owner, from inside the cluster's folder (the postmaster
# and pg_ctl need a working directory they can reach).
as_owner() {
    local cluster="$1"
    shift
    if (($(id -u) == 0)); then
        (cd "$cluster" && setpriv --reuid="$owner_uid" --regid="$owner_gid" --clear-groups -- "$@")
    else
        (cd "$cluster" && "$@")
    fi
}

# The cluster folder DIR names, only if it looks like one this script made.
cluster_of() {
    local cluster
    cluster="$(cat "$1/cluster" 2>/dev/null || true)"
    if [[ "$cluster" =~ ^/.*/qm-pg\.[A-Za-z0-9]{6}$ && -d "$cluster" ]]; then
        echo "$cluster"
    fi
}

# Last resort when pg_ctl cannot stop the server: kill the postmaster and its children by id
# (only if it really serves this cluster) and remove its shared memory segment.
kill_cluster() {
    local cluster="$1" pidfile="$1/data/postmaster.pid" pid children shmid
    [[ -f "$pidfile" ]] || return 0
    pid="$(sed -n 1p "$pidfile")"
    shmid="$(sed -n 7p "$pidfile" | awk '{print $2}')"
    if [[ "$pid" =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$cluster/data"; then
        children="$(ps -o pid= --ppid "$pid" || true)"
        kill -KILL "$pid" $children 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    if [[ "$shmid" =~ ^[0-9]+$ ]] && ipcs -m -i "$shmid" >/dev/null 2>&1; then
        ipcrm -m "$shmid" 2>/dev/null || true
    fi
}

stop() {
    local cluster
    cluster="$(cluster_of "$dir")"
    if [[ -n "$cluster" ]]; then
        if [[ -f "$cluster/data/postmaster.pid" ]]; then
            as_owner "$cluster" "$bindir/pg_ctl" -D "$cluster/data" -m immediate -w -t 20 stop >/dev/null 2>&1 ||
                kill_cluster "$cluster"
        fi
        rm -rf "$cluster"
    fi
    rm -f "$dir/conninfo" "$dir/conninfo.new" "$dir/cluster"
    if [[ -d "$dir" ]] && ! rmdir "$dir" 2>/dev/null; then
        echo "pg_server.sh: left $dir, it holds other files" >&2
    fi
}

# Shows what the server said, then leaves nothing behind.
fail() {
    echo "pg_server.sh: $1" >&2
    if [[ -n "${2:-}" && -f "$2" ]]; then
        tail -n 20 "$2" >&2
    fi
    stop
    exit 1
}

start() {
    [[ -x "$bindir/initdb" ]] || {
        echo "pg_server.sh: no PostgreSQL server programs (scripts/install-deps.sh installs them)" >&2
        exit 1
    }
    # Whatever a killed run left goes first; a DIR holding anything else is not ours to use.
    stop
    mkdir -p "$dir"
    if [[ -n "$(ls -A "$dir")" ]]; then
        echo "pg_server.sh: $dir holds other files; refusing to use it" >&2
        exit 1
    fi

    local cluster port started=""
    cluster="$(mktemp -d "${TMPDIR:-/tmp}/qm-pg.XXXXXX")"
    echo "$cluster" >"$dir/cluster"
    chown "$owner_uid:$owner_gid" "$cluster"
    chmod 700 "$cluster"

    as_owner "$cluster" "$bindir/initdb" -D "$cluster/data" -U qm_admin -A trust -E UTF8 --locale=C.UTF-8 \
        --no-sync >"$cluster/initdb.log" 2>&1 || fail "initdb failed" "$cluster/initdb.log"
    cat >>"$cluster/data/postgresql.conf" <<'EOF'

# A throwaway server for the tests.
listen_addresses = '127.0.0.1'
unix_socket_directories = ''
fsync = off
synchronous_commit = off
full_page_writes = off
# Shared memory as files in the cluster, so a killed server leaves none in /dev/shm.
dynamic_shared_memory_type = mmap
EOF
    cat >"$cluster/data/pg_hba.conf" <<'EOF'
# TYPE  DATABASE  USER         ADDRESS       METHOD
host    all       qm_admin     127.0.0.1/32  trust
host    all       +qm_trusted  127.0.0.1/32  trust
host    all       all          127.0.0.1/32  scram-sha-256
EOF

    # The free port may be taken by someone else before the server binds it: try a few.
    for _ in 1 2 3 4 5; do
        port="$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
        if as_owner "$cluster" "$bindir/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -o "-p $port" -w -t 30 \
            start >/dev/null 2>&1; then
            started=yes
            break
        fi
    done
    [[ -n "$started" ]] || fail "the server did not start" "$cluster/server.log"

    local conninfo="host=127.0.0.1 port=$port user=qm_admin dbname=postgres"
    "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -d "$conninfo connect_timeout=10" \
        -c "CREATE ROLE qm_trusted NOLOGIN" >/dev/null || fail "the test roles could not be made" "$cluster/server.log"
    echo "$conninfo" >"$dir/conninfo.new"
    mv "$dir/conninfo.new" "$dir/conninfo"
    echo "PostgreSQL $("$bindir/postgres" -V | awk '{print $3}') on 127.0.0.1:$port, cluster in $cluster"
}

case "$command" in
start) start ;;
stop) stop ;;
*) usage ;;
esac
