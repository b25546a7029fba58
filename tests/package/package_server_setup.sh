#!/usr/bin/env bash
# The server's side of the README's "Several desks" as an administrator follows it: the commands
# of steps 2 to 5 and 8, read from the README itself and run as they are written, on a cluster
# whose pg_hba.conf starts as Debian writes it (local peer lines, then "host all all 127.0.0.1/32
# scram-sha-256" for any login from the machine itself, with or without TLS). Desks connecting as
# step 7's pasajero.servidor has them must get in over TLS only, with a password or a client
# certificate, and a connection without TLS must be refused. Then the administrator's guide's
# commands for adding an operator (her Linux user too), disabling and enabling one, and revoking
# a certificate, read from docs/administracion.md the same way. Every block of those parts of the
# two documents is run here, compared with what the commands said, or named with the reason it
# is not run, so that a command added to them is not left untried.
#
# Stand-ins, all made by the test and removed however it ends: a throwaway cluster
# (tests/support/pg/pg_server.sh, owned by "nobody", listening on 127.0.0.1 and ::1 only) for
# Debian's 15/main, its data folder for /etc/postgresql/15/main, a temporary folder for
# /root/agencia-ca, the loopback 127.0.0.1/32 for the agency's network (the very addresses
# Debian's own lines name, so that the order of the lines decides who gets in), the Linux user
# qmtest_carla for carla, and the group quelmora where the machine has none. "runuser -u postgres
# --" runs its command as the cluster's owner through the cluster's socket, as Debian's postgres
# reaches its own cluster; "pg_ctlcluster 15 main" restarts or reloads the throwaway cluster. The
# desks reach the server by the name in its certificate through hostaddr, so no name is added to
# the machine. The rest of "Several desks" (the package, moving a register, the desks, the daily
# copies) is package_server's.
# Usage: package_server_setup.sh <quelmora-init program>
set -uo pipefail
# Without a terminal, the password prompts of psql's \password and of adduser read what the test
# gives them instead of waiting for a person at the terminal the suite was started from.
if [[ -z "${QM_SETUP_DETACHED:-}" ]]; then
    QM_SETUP_DETACHED=1 exec setsid -w bash "$0" "$@"
fi
exec </dev/null
init_program="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
readme="$root/README.md"
guide="$root/docs/administracion.md"
source "$root/tests/support/pg/test_server.sh"
carla=qmtest_carla
step="checking the machine"

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL at '$step': $*" >&2
    exit 1
}
pass() { echo "ok: $step"; }

[[ $(id -u) -eq 0 ]] || skip "adding a user and handing files to the cluster's owner need root; run the suite as root"
for command in setpriv openssl adduser python3; do
    command -v "$command" >/dev/null || skip "$command is missing (scripts/install-deps.sh installs it)"
done
clear_pg_environment
pgbin="$(pg_bindir)"
[[ -x "$pgbin/initdb" && -x "$pgbin/psql" ]] || skip "no PostgreSQL server programs (scripts/install-deps.sh installs them)"
[[ -x "$init_program" ]] || fail "no quelmora-init at $init_program"
! getent passwd "$carla" >/dev/null || skip "this machine has a user $carla; the test would delete it"
[[ ! -e "/home/$carla" ]] || skip "this machine has /home/$carla; the test would delete it"

work="$(mktemp -d)"
chmod 711 "$work" # the cluster's owner runs quelmora-init from in here
server_running=
made_group=
session=
clean_up() {
    [[ -z "$session" ]] || kill "$session" 2>/dev/null
    [[ -z "$server_running" ]] || "$root/tests/support/pg/pg_server.sh" stop "$work/pg" >/dev/null
    if getent passwd "$carla" >/dev/null; then
        userdel --remove "$carla" 2>/dev/null || echo "could not delete the user $carla" >&2
    fi
    if getent group "$carla" >/dev/null; then
        groupdel "$carla" || echo "could not delete the group $carla" >&2
    fi
    if [[ -n "$made_group" ]]; then
        groupdel quelmora || echo "could not delete the group quelmora" >&2
    fi
    rm -rf "$work"
}
trap clean_up EXIT

# The blocks of a document's part: read_blocks names the part, take finds a block by how it
# begins and counts it as read, all_taken fails on a block nobody took.
blocks=()
taken=()
read_blocks() { # document, a line's text where the part begins, where it ends
    part="\"$2\" in $(basename "$1")"
    python3 "$here/doc_blocks.py" "$@" >"$work/blocks" 2>"$work/blocks.err" || fail "$(cat "$work/blocks.err")"
    mapfile -d '' blocks <"$work/blocks"
    taken=()
}
take() { # the block's beginning; sets text
    local i
    for i in "${!blocks[@]}"; do
        if [[ "${blocks[i]}" == "$1"* ]]; then
            taken[i]=yes
            text="${blocks[i]}"
            return 0
        fi
    done
    fail "no block of $part begins with: $1"
}
not_run() { take "$1"; } # the block's beginning, why it is not run here
all_taken() {
    local i
    for i in "${!blocks[@]}"; do
        [[ -n "${taken[i]:-}" ]] || fail "$part has a block this test neither runs nor names:
${blocks[i]}"
    done
}

# A document's text with this machine's stand-ins for the server's names.
here_names() {
    sed -e "s|/etc/postgresql/15/main|$data|g" \
        -e "s|/root/agencia-ca|$ca|g" \
        -e "s|/etc/quelmora/agencia-ca.crt|$ca/ca.crt|g" \
        -e "s|-o postgres -g postgres|-o $owner -g $owner_group|g" \
        -e "s|listen_addresses = '\*'|listen_addresses = '127.0.0.1,::1'|" \
        -e "s|192\.168\.1\.0/24|127.0.0.1/32|g" \
        -e "s|host=registro\.agencia\.lan|host=registro.agencia.lan hostaddr=127.0.0.1 port=$port|g" \
        -e "s|\bcarla\b|$carla|g"
}

# The administrator's commands that name Debian's cluster, for the throwaway one.
runuser() { # -u postgres -- command...
    [[ "$1 $2 $3" == "-u postgres --" ]] || fail "runuser $*: only -u postgres -- stands for the server's administrator here"
    shift 3
    (cd / && setpriv --reuid="$owner" --regid="$owner_group" --clear-groups -- \
        env -i PATH="$work/bin:$pgbin:/usr/bin:/bin" HOME=/nonexistent LANG=C.UTF-8 PGHOST="$socket" PGPORT="$port" PGDATABASE=postgres \
        ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" "$@")
}
pg_ctlcluster() { # version main restart|reload
    [[ "$2" == main && ("$3" == restart || "$3" == reload) ]] || fail "pg_ctlcluster $*: not stood in for here"
    setpriv --reuid="$owner" --regid="$owner_group" --clear-groups -- \
        sh -c 'cd "$1" && exec "$2/pg_ctl" -D "$1" -l "$3" -w -t 30 "$4"' sh "$data" "$pgbin" "$cluster/server.log" "$3"
}

# Runs the text with the stand-ins, in the authority's folder once there is one, as the
# administrator's shell would; what it says lands in $work/out.
run_text() { # text
    local script
    script="$(here_names <<<"$1")"
    (
        cd "$ca" 2>/dev/null || cd "$work" || exit 1
        set -eo pipefail
        eval "$script"$'\n'
    ) >"$work/out" 2>&1 || fail "these commands failed:
$script
they said: $(cat "$work/out")"
}
run() { # the block's beginning; the block's standard input is the caller's
    take "$1"
    run_text "$text"
}

# A desk's connection as step 7's pasajero.servidor makes it, with the login's own settings:
# prints the login and whether TLS carries it, or what libpq and the server said.
desk_connection() { # further connection settings...
    "$pgbin/psql" -X -At -F' ' -d "$desk connect_timeout=10 $*" \
        -c 'SELECT current_user, ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()' 2>&1
}
admitted() { # login, its settings...
    local said
    said="$(desk_connection "${@:2}")"
    [[ "$said" == "$1 t" ]] || fail "$1 was not let in over TLS: $said"
}
# The server reloads its settings a moment after pg_ctl returns: tried again for a few seconds.
refused() { # what the refusal says, the login's settings...
    local said end=$((SECONDS + 10))
    while :; do
        said="$(desk_connection "${@:2}")"
        [[ "$said" == *"$1"* ]] && return 0
        ((SECONDS < end)) || fail "a connection with ${*:2} was not refused with [$1]: $said"
        sleep 0.5
    done
}
sql() { runuser -u postgres -- psql -X -At -v ON_ERROR_STOP=1 -c "$1"; }

step="a throwaway cluster whose pg_hba.conf is Debian's, reached by its owner through its socket"
server_running=yes
"$root/tests/support/pg/pg_server.sh" start "$work/pg" >"$work/pg.log" 2>&1 || fail "$(cat "$work/pg.log")"
cluster="$(cat "$work/pg/cluster")"
data="$cluster/data"
owner="$(stat -c %U "$data")"
owner_group="$(stat -c %G "$data")"
port="$(sed -n 's/.*port=\([0-9]*\).*/\1/p' "$work/pg/conninfo")"
socket="$cluster/run"
ca="$work/agencia-ca"
install -d -o "$owner" -g "$owner_group" -m 700 "$socket" "$data/conf.d"
install -d -m 755 "$work/bin"
ln -s "$(realpath "$init_program")" "$work/bin/quelmora-init"
# Debian's postgres is the superuser of its cluster, through the socket and peer; so is the owner here.
"$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -d "$(cat "$work/pg/conninfo")" -c "CREATE ROLE \"$owner\" SUPERUSER LOGIN" ||
    fail "the owner's role"
cat >>"$data/postgresql.conf" <<EOF
# As Debian's cluster: a socket, and conf.d read after the cluster's own settings.
unix_socket_directories = '$socket'
include_dir = 'conf.d'
EOF
cat >"$data/pg_hba.conf" <<'EOF'
# What Debian 12's pg_createcluster writes, without its comments.
local   all             postgres                                peer
local   all             all                                     peer
host    all             all             127.0.0.1/32            scram-sha-256
host    all             all             ::1/128                 scram-sha-256
local   replication     all                                     peer
host    replication     all             127.0.0.1/32            scram-sha-256
host    replication     all             ::1/128                 scram-sha-256
EOF
cp "$data/pg_hba.conf" "$work/pg_hba.debian"
pg_ctlcluster 15 main restart >"$work/restart.log" 2>&1 || fail "the server did not restart: $(cat "$work/restart.log")"
[[ "$(sql 'SELECT current_user')" == "$owner" ]] || fail "the owner cannot reach the cluster through its socket"
pass

step="README step 2: the database, made the register with quelmora-init --server"
read_blocks "$readme" "**2. The register.**" "**6. Move the register"
run "runuser -u postgres -- createdb"
take "created the table pasajero"
while IFS= read -r line; do
    # The README's server is reached on Debian's port.
    [[ "$line" == *localhost:5432* ]] && line="${line%% on *} on "
    grep -qF -- "$line" "$work/out" || fail "quelmora-init did not say [$line] but: $(cat "$work/out")"
done <<<"$text"
pass

step="README step 3: the authority, the server's certificate, TLS on"
run "mkdir -m 700 /root/agencia-ca"
run "cat >/etc/postgresql/15/main/conf.d/quelmora.conf"
[[ "$(stat -c '%a %U' "$data/server.key")" == "600 $owner" ]] || fail "the server's key is $(stat -c '%a %U' "$data/server.key")"
pass

step="README step 4: who may connect, and the server restarted with TLS"
run "cp -n /etc/postgresql/15/main/pg_hba.conf"
cmp -s "$data/pg_hba.conf.debian" "$work/pg_hba.debian" || fail "Debian's pg_hba.conf was not kept aside"
run "pg_ctlcluster 15 main restart"
grep -qx ' on' "$work/out" || fail "SHOW ssl said: $(cat "$work/out")"
errors="$(sql 'SELECT line_number, error FROM pg_hba_file_rules WHERE error IS NOT NULL')"
[[ -z "$errors" ]] || fail "pg_hba.conf: $errors"
# Refused before any login is looked at; psql would otherwise ask for ana's password, which does not exist yet.
expected='pg_hba.conf rejects connection for host "127.0.0.1", user "ana", database "quelmora", no encryption'
take 'psql "host=registro.agencia.lan'
(run_text "$text") >"$work/refusal.log" 2>&1 && fail "a connection without TLS was let in: $(cat "$work/refusal.log")"
grep -qF "$expected" "$work/refusal.log" || fail "a connection without TLS was not refused with [$expected]: $(cat "$work/refusal.log")"
tr '\n' ' ' <"$readme" | grep -qF "${expected/127.0.0.1/192.168.1.10}" ||
    fail "the README does not quote the refusal as the server says it: $expected"
pass

step="README steps 5 and 8: the operators' logins, ana's password, certificates for beto and the copies"
run "runuser -u postgres -- psql -c 'CREATE ROLE ana"
password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
run "runuser -u postgres -- psql -c '\password ana'" <<<"$password"$'\n'"$password"
# The line ana writes into her ~/.pgpass, as the README shows it.
take "install -m 600 /dev/null ~/.pgpass"
line="$(sed -n 's/^editor ~\/\.pgpass *# *//p' <<<"$text")"
[[ "$line" == registro.agencia.lan:5432:quelmora:ana:* ]] || fail "the README's ~/.pgpass line is [$line]"
(umask 077 && printf '%s\n' "$(sed -e "s/:5432:/:$port:/" -e "s/<the password>/$password/" <<<"$line")" >"$work/pgpass")
run 'openssl req -new -nodes -newkey rsa:3072 -subj "/CN=beto"'
beto_certificate="$text"
not_run "install -d -o beto" "beto's desk: here libpq is given the certificate and key where they were made"
all_taken
read_blocks "$readme" "**8. The daily copies.**" "These copies are named"
run "runuser -u postgres -- psql -c 'CREATE ROLE copias"
not_run "install -m 644 copias.crt" "the desks' timer, with the package: package_server runs the daily copy"
all_taken
pass

step="the desks get in over TLS only: with a password, with a client certificate, nobody without TLS"
desk="$(sed -n 's/^    \(host=registro\.agencia\.lan dbname=quelmora .*\)$/\1/p' "$readme" | head -1 | here_names)"
[[ "$desk" == *sslmode=verify-full* ]] || fail "no pasajero.servidor with sslmode=verify-full in the README's step 7: [$desk]"
none="$work/none" # no such file: no password file, no certificate
ana=(user=ana "passfile=$work/pgpass" "sslcert=$none" "sslkey=$none")
beto=(user=beto "passfile=$none" "sslcert=$ca/beto.crt" "sslkey=$ca/beto.key")
copias=(user=copias "passfile=$none" "sslcert=$ca/copias.crt" "sslkey=$ca/copias.key")
admitted ana "${ana[@]}"
admitted beto "${beto[@]}"
admitted copias "${copias[@]}"
refused "$expected" "${ana[@]}" sslmode=disable
if grep -q '^0\{31\}1 ' /proc/net/if_inet6 2>/dev/null; then
    refused 'pg_hba.conf rejects connection for host "::1", user "ana", database "quelmora", no encryption' \
        "${ana[@]}" hostaddr=::1 sslmode=disable
fi
# A login with a password outside the operators' group, over TLS.
sql "CREATE ROLE qm_fuera LOGIN PASSWORD '$password'" >/dev/null || fail "the outsider's login"
refused 'no pg_hba.conf entry for host "127.0.0.1", user "qm_fuera", database "quelmora", SSL encryption' \
    user=qm_fuera "passfile=$none" "password=$password" "sslcert=$none" "sslkey=$none"
pass

step="the guide: adding carla, her login on the server and her user on the desk"
read_blocks "$guide" "**Adding one.**" "**Removing one.**"
# The login, then its password, asked twice.
run "runuser -u postgres -- psql -c 'CREATE ROLE carla" <<<"$password"$'\n'"$password"
if ! getent group quelmora >/dev/null; then
    groupadd --system quelmora || fail "the group quelmora, as the package makes it"
    made_group=yes
fi
desk_password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
run "adduser --comment Carla carla" <<<"$desk_password"$'\n'"$desk_password"
[[ " $(id -nG "$carla") " == *" quelmora "* ]] || fail "$carla is in the groups $(id -nG "$carla")"
[[ -n "$(getent shadow "$carla" | cut -d: -f2 | tr -d '!*')" ]] || fail "$carla has no password to log in to the desk with"
printf 'registro.agencia.lan:%s:quelmora:%s:%s\n' "$port" "$carla" "$password" >"$work/pgpass-carla"
chmod 600 "$work/pgpass-carla"
admitted "$carla" user="$carla" "passfile=$work/pgpass-carla" "sslcert=$none" "sslkey=$none"
pass

step="the guide: ana disabled, her open session ended, and enabled again"
"$pgbin/psql" -X -At -d "$desk ${ana[*]}" -c 'SELECT pg_sleep(60)' >"$work/session.log" 2>&1 &
session=$!
end=$((SECONDS + 10))
until [[ "$(sql "SELECT count(*) FROM pg_stat_activity WHERE usename = 'ana'")" == 1 ]]; do
    ((SECONDS < end)) || fail "ana's session did not begin: $(cat "$work/session.log")"
    sleep 0.2
done
run "runuser -u postgres -- psql -c 'ALTER ROLE ana NOLOGIN'"
refused 'role "ana" is not permitted to log in' "${ana[@]}"
detail="$(desk_connection "${ana[@]}" | sed -n 's/.*FATAL: *//p' | head -1)"
take "tPasajero: Cannot open the register on the server"
[[ "$text" == *"the server refused the login 'ana' ($detail)."* ]] ||
    fail "the guide's start-up box does not give the server's refusal, ($detail): $text"
kill -0 "$session" 2>/dev/null || fail "ana's open session ended when her login was disabled: $(cat "$work/session.log")"
run "runuser -u postgres -- psql -c \"SELECT pg_terminate_backend"
end=$((SECONDS + 10))
while kill -0 "$session" 2>/dev/null; do
    ((SECONDS < end)) || fail "ana's session is still open"
    sleep 0.2
done
wait "$session" && fail "ana's session ended well: $(cat "$work/session.log")"
session=
grep -qF "terminating connection due to administrator command" "$work/session.log" ||
    fail "ana's session ended otherwise: $(cat "$work/session.log")"
run "runuser -u postgres -- psql -c 'ALTER ROLE ana LOGIN'"
admitted ana "${ana[@]}"
all_taken
pass

step="the guide: beto's certificate revoked, and a new one for him"
read_blocks "$guide" "**A certificate that leaked**" "A leaked *server* key"
run "mkdir -p ca-db"
run "openssl ca -config ca.cnf -revoke beto.crt"
refused "certificate revoked" "${beto[@]}"
grep -qF "certificate verify failed" "$cluster/server.log" || fail "the server's log does not say why it refused beto"
admitted copias "${copias[@]}"
admitted ana "${ana[@]}"
# Step 5 of the README again: a new key, a new certificate.
run_text "$beto_certificate"
admitted beto "${beto[@]}"
all_taken
pass
echo "the README's set-up of the server and the guide's operators passed"
