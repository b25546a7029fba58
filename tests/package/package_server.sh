#!/usr/bin/env bash
# The README's "Several desks", followed on one machine: the Debian package installed on a desk
# whose register file holds a few thousand passengers; a PostgreSQL server of the test's own with
# TLS from a throwaway certificate authority and pg_hba lines for passwords (scram-sha-256) and
# client certificates; the register made with quelmora-init --server; two operators, Linux users
# in the group quelmora with a login each in quelmora_operadores, one with the password in
# ~/.pgpass, the other with a client certificate. The desk's register is moved to the server with
# quelmora-backup, every code kept; the desk is pointed at the server by
# /var/lib/quelmora/pasajero.servidor with sslmode=verify-full; each operator starts the installed
# program and adds a passenger, whose code is above every code the file ever gave. A desk that
# names the server otherwise than its certificate is refused, and so is a user of the group
# without a login, each in the start-up box. An upgrade gives the daily copy settings of its own
# in /etc/quelmora, copied once from pasajero.servidor, which an operator can neither change nor
# replace. The daily copy, run as the installed service runs it after an operator pointed
# pasajero.servidor elsewhere, holds every passenger of the server; a restore into the server
# while a program is open is seen by that program at its next move.
#
# The server is a throwaway cluster (tests/support/pg/pg_server.sh, owned by "nobody"), never
# Debian's 15/main: its name in the certificate is localhost, so no host name is added to the
# machine. Everything the test adds (package, group, users, /var/lib/quelmora,
# /var/backups/quelmora, /etc/quelmora, /etc/default/quelmora-backup, the cluster) is removed
# again however it ends; where the machine already has any of them, the test is skipped rather
# than touch them.
# Usage: package_server.sh <build folder for the package>
set -uo pipefail
build="$1"
source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"
source "$root/tests/support/pg/test_server.sh"

clear_pg_environment
pgbin="$(pg_bindir)"
ca_dir=/etc/quelmora
server_file=/var/lib/quelmora/pasajero.servidor
copy_settings="$ca_dir/copia-diaria.servidor"
backup_env=/etc/default/quelmora-backup
copies=/var/backups/quelmora

require_clean_machine apt-get dpkg-deb sqlite3 setpriv useradd adduser Xvfb openbox xdotool dbus-daemon openssl \
    -- "$ca_dir" "$backup_env"
[[ -x "$pgbin/initdb" && -x "$pgbin/psql" ]] || skip "no PostgreSQL server programs (scripts/install-deps.sh installs them)"

server_running=
clean_all() {
    [[ -z "$server_running" ]] || "$root/tests/support/pg/pg_server.sh" stop "$work/pg" >/dev/null
    rm -rf "$ca_dir" "$backup_env"
    clean_machine
}
begin_session
trap clean_all EXIT
chmod 711 "$work" # the operators' home folders are inside

# SQL as the server's administrator, on a database; admin_sql on the register's.
sql_on() { # database, psql arguments...
    local database="$1"
    shift
    "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -At -F'|' -d "$admin dbname=$database connect_timeout=10" "$@"
}
admin_sql() { sql_on quelmora "$@"; }

# Every passenger with its code, one line each, fields separated by "|": on the server, and in a
# register file.
columns='"Codigo", "Nombre_pasajero", "Ciudad_origen", "Ciudad_destino", "Fecha_viaje", "Medio_transporte",
         "Linea_aerea", "Empresa_transporte"'
server_passengers() { admin_sql -c "SELECT $columns FROM pasajero ORDER BY \"Codigo\""; }
file_passengers() { sqlite3 -cmd '.timeout 5000' -separator '|' "$1" "SELECT $columns FROM pasajero ORDER BY Codigo"; }

# Every passenger on the server, without codes.
expect_server_register() { # expected content
    local actual
    actual="$(admin_sql -c 'SELECT "Nombre_pasajero", "Ciudad_origen", "Ciudad_destino", "Fecha_viaje",
                                   "Medio_transporte", "Linea_aerea", "Empresa_transporte"
                            FROM pasajero ORDER BY "Codigo"')" || fail "psql could not read the register"
    [[ "$actual" == "$1" ]] || fail "the server's register holds [$actual], expected [$1]"
}

step="build the package"
build_package ""
# The program reaches the server through libpq; dpkg-shlibdeps must have found it.
grep -qE '(^|, )libpq5( |,|$)' <<<"$(dpkg-deb -f "$package" Depends)" ||
    fail "the package does not depend on libpq5: $(dpkg-deb -f "$package" Depends)"
pass

step="install it on the desk"
apt_install "$package"
[[ "$(readlink /usr/sbin/quelmora-init)" == ../lib/quelmora/quelmora-init ]] || fail "/usr/sbin/quelmora-init is not the link"
# Read from the package: minimal images leave manual pages out when installing.
grep -q ' ./usr/share/man/man8/quelmora-init.8.gz$' <<<"$(dpkg-deb -c "$package")" || fail "no manual page for quelmora-init"
pass

step="the desk's register file holds a few thousand passengers, some deleted, the last ones too"
# Codes up to 3600 given, every seventh and everything above 3500 deleted: the server must go on
# above 3600, the highest code the file ever gave, not above the highest one left.
sqlite3 -cmd '.timeout 5000' /var/lib/quelmora/pasajero.db >"$work/fill.log" 2>&1 <<'EOF' || fail "sqlite3: $(cat "$work/fill.log")"
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3600)
INSERT INTO pasajero (Nombre_pasajero, Ciudad_origen, Ciudad_destino, Fecha_viaje, Medio_transporte, Linea_aerea,
                      Empresa_transporte)
SELECT printf('Pasajero %04d', i), 'Cañete', 'Ñuñoa', date('2025-01-01', '+' || (i % 365) || ' days'),
       CASE WHEN i % 2 THEN 'A' ELSE 'T' END, CASE WHEN i % 2 THEN 'LATAM' END,
       CASE WHEN i % 2 = 0 THEN 'Cruz del Sur' END FROM n;
DELETE FROM pasajero WHERE Codigo % 7 = 0 OR Codigo > 3500;
EOF
file_passengers /var/lib/quelmora/pasajero.db >"$work/file-register.txt" || fail "sqlite3 could not read the register"
(($(wc -l <"$work/file-register.txt") == 3000)) || fail "the register file holds $(wc -l <"$work/file-register.txt") passengers"
pass

step="the agency's certificate authority; certificates for the server, the second operator and the copies"
mkdir -p "$work/ca"
(
    cd "$work/ca" || exit 1
    umask 077
    openssl req -x509 -new -nodes -newkey rsa:3072 -days 3650 -subj "/CN=Agencia CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout ca.key -out ca.crt &&
        openssl req -new -nodes -newkey rsa:3072 -subj "/CN=localhost" -keyout server.key -out server.csr &&
        printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext &&
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 825 \
            -extfile server.ext -out server.crt &&
        openssl req -new -nodes -newkey rsa:3072 -subj "/CN=$beto" -keyout "$beto.key" -out "$beto.csr" &&
        printf 'extendedKeyUsage=clientAuth\n' >client.ext &&
        openssl x509 -req -in "$beto.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 825 \
            -extfile client.ext -out "$beto.crt" &&
        openssl req -new -nodes -newkey rsa:3072 -subj "/CN=copias" -keyout copias.key -out copias.csr &&
        openssl x509 -req -in copias.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 825 \
            -extfile client.ext -out copias.crt
) >"$work/openssl.log" 2>&1 || fail "openssl: $(cat "$work/openssl.log")"
pass

step="a PostgreSQL server with ssl = on and hostssl lines for passwords and certificates"
server_running=yes
"$root/tests/support/pg/pg_server.sh" start "$work/pg" >"$work/pg.log" 2>&1 || fail "$(cat "$work/pg.log")"
data="$(cat "$work/pg/cluster")/data"
owner="$(stat -c %U "$data")"
port="$(sed -n 's/.*port=\([0-9]*\).*/\1/p' "$work/pg/conninfo")"
admin="host=127.0.0.1 port=$port user=qm_admin"
install -o "$owner" -m 600 "$work/ca/server.key" "$data/server.key"
install -o "$owner" -m 644 "$work/ca/server.crt" "$work/ca/ca.crt" "$data/"
cat >>"$data/postgresql.conf" <<'EOF'
# As the README's conf.d/quelmora.conf; localhost stands for the agency's network.
listen_addresses = 'localhost'
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
ssl_ca_file = 'ca.crt'
EOF
# The administrator's own line first (on a real server: postgres through the local socket), then
# the README's lines: the certificate login before the operators' group.
cat >"$data/pg_hba.conf" <<EOF
host     all       qm_admin              127.0.0.1/32  trust
hostssl  quelmora  $beto,copias          samehost      cert
hostssl  quelmora  +quelmora_operadores  samehost      scram-sha-256
EOF
# listen_addresses takes a restart; pg_ctl keeps the port the server was started with.
setpriv --reuid="$owner" --regid="$(id -g "$owner")" --clear-groups -- \
    sh -c 'cd "$1" && exec "$2/pg_ctl" -D "$1" -w -t 30 restart' sh "$data" "$pgbin" >"$work/restart.log" 2>&1 ||
    fail "the server did not restart: $(cat "$work/restart.log")"
[[ "$(sql_on postgres -c 'SHOW ssl')" == on ]] || fail "ssl is not on"
errors="$(sql_on postgres -c 'SELECT line_number, error FROM pg_hba_file_rules WHERE error IS NOT NULL')"
[[ -z "$errors" ]] || fail "pg_hba.conf: $errors"
pass

step="the database, made into the register with quelmora-init --server"
sql_on postgres -c "CREATE DATABASE quelmora ENCODING 'UTF8' LOCALE 'C.UTF-8' TEMPLATE template0" ||
    fail "the database could not be created"
/usr/sbin/quelmora-init --server "$admin dbname=quelmora" >"$work/init.out" 2>&1 || fail "quelmora-init --server: $(cat "$work/init.out")"
grep -qxF "created the table pasajero" "$work/init.out" || fail "quelmora-init said: $(cat "$work/init.out")"
grep -qF "Each operator's login joins the group role quelmora_operadores" "$work/init.out" ||
    fail "quelmora-init did not name the operators' group: $(cat "$work/init.out")"
# Run again, as after an upgrade: nothing is lost, nothing made twice.
/usr/sbin/quelmora-init --server "$admin dbname=quelmora" >"$work/init.out" 2>&1 || fail "quelmora-init --server again: $(cat "$work/init.out")"
grep -qxF "the table pasajero is already there; kept as it is" "$work/init.out" || fail "quelmora-init said: $(cat "$work/init.out")"
pass

step="the operators: in the group quelmora, with a login each, a password in ~/.pgpass or a client certificate"
# All three may read pasajero.servidor: the third is refused by the server, not by the file.
add_users "${users[@]}"
password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
admin_sql -v login="$ana" -v password="$password" >/dev/null <<'EOF' || fail "the first operator's login"
CREATE ROLE :"login" LOGIN IN ROLE quelmora_operadores PASSWORD :'password';
EOF
admin_sql -v login="$beto" >/dev/null <<'EOF' || fail "the second operator's login"
CREATE ROLE :"login" LOGIN IN ROLE quelmora_operadores;
EOF
(umask 077 && printf 'localhost:%s:quelmora:%s:%s\n' "$port" "$ana" "$password" >"$work/home-$ana/.pgpass")
chown "$ana" "$work/home-$ana/.pgpass"
install -d -o "$beto" -m 700 "$work/home-$beto/.postgresql"
install -o "$beto" -m 644 "$work/ca/$beto.crt" "$work/home-$beto/.postgresql/postgresql.crt"
install -o "$beto" -m 600 "$work/ca/$beto.key" "$work/home-$beto/.postgresql/postgresql.key"
start_display 1280x1024 "$work" || fail "no display"
pass

step="the desk's register moved to the server: a copy, restored into the server with the owner's login"
(cd / && quelmora-backup /var/lib/quelmora/pasajero.db "$copies") >"$work/move.out" 2>&1 ||
    fail "the copy of the register file: $(cat "$work/move.out")"
move_copy="$copies/pasajero-$(date +%F).db"
[[ -f "$move_copy" ]] || fail "no copy $move_copy: $(cat "$work/move.out")"
# The server's administrator keeps the copy and the owner's connection string in a folder of their own.
install -d -m 700 "$work/mudanza"
install -m 600 "$move_copy" "$work/mudanza/"
move_copy="$work/mudanza/$(basename "$move_copy")"
echo "$admin dbname=quelmora" >"$work/mudanza/registro.servidor"
quelmora-backup --restore "$move_copy" "$work/mudanza/registro.servidor" >"$work/move.out" 2>&1 ||
    fail "the restore into the server: $(cat "$work/move.out")"
server_passengers >"$work/server-register.txt" || fail "psql could not read the register"
cmp -s "$work/file-register.txt" "$work/server-register.txt" || fail "the server does not hold the file's passengers as they were:
$(diff "$work/file-register.txt" "$work/server-register.txt" | head -5)"
pass

step="point the desk at the server with pasajero.servidor"
install -d -m 755 "$ca_dir"
install -m 644 "$work/ca/ca.crt" "$ca_dir/agencia-ca.crt"
mv /var/lib/quelmora/pasajero.db /var/lib/quelmora/pasajero-antes-del-servidor.db
cat >"$server_file" <<EOF
# The register of passengers, on the agency's server. Never a password here.
host=localhost port=$port dbname=quelmora
sslmode=verify-full sslrootcert=$ca_dir/agencia-ca.crt
EOF
chgrp quelmora "$server_file"
chmod 640 "$server_file"
# An upgrade (here, the same package again) must not add a register file beside it.
apt_install "$package" --reinstall
[[ "$(ls -A /var/lib/quelmora)" == $'pasajero-antes-del-servidor.db\npasajero.servidor' ]] ||
    fail "the register's folder holds $(ls -A /var/lib/quelmora)"
pass

step="the upgrade gives the daily copy settings of its own, copied once from pasajero.servidor"
# As on a desk upgraded from a package whose copy read pasajero.servidor.
grep -qF "the daily copy now reads the register's server from $copy_settings" "$work/install.log" ||
    fail "the upgrade did not say where the copy's settings went: $(cat "$work/install.log")"
expect_mode "$copy_settings" "644 root root"
cmp -s "$server_file" "$copy_settings" || fail "$copy_settings is not what pasajero.servidor held"
apt_install "$package" --reinstall
! grep -qF "$copy_settings" "$work/install.log" || fail "a second upgrade touched the settings: $(cat "$work/install.log")"
pass

step="the first operator (password in ~/.pgpass) starts it and adds a passenger"
start_as "$ana" "$work/home-$ana" quelmora
ana_pid="$pid"
add_passenger "Rosa Huaman" "Lima" "Cusco"
rosa="$(admin_sql -c "SELECT \"Codigo\" FROM pasajero WHERE \"Nombre_pasajero\" = 'Rosa Huaman'")"
((rosa > 3600)) || fail "the first passenger after the move got the code $rosa, not one above 3600"
pass

step="the second operator (client certificate) starts it meanwhile and adds a passenger"
start_as "$beto" "$work/home-$beto" quelmora
beto_pid="$pid"
add_passenger "Luis Quispe" "Arequipa" "Puno"
expect_server_register "$(cut -d'|' -f2- "$work/file-register.txt")
Rosa Huaman|Lima|Cusco|2025-03-15|A|LATAM|
Luis Quispe|Arequipa|Puno|2025-03-15|A|LATAM|"
luis="$(admin_sql -c "SELECT \"Codigo\" FROM pasajero WHERE \"Nombre_pasajero\" = 'Luis Quispe'")"
logins="$(admin_sql -c "SELECT DISTINCT usename || ' ' || ssl FROM pg_stat_activity JOIN pg_stat_ssl USING (pid)
                        WHERE application_name = 'quelmora' ORDER BY 1")"
[[ "$logins" == "$ana true"$'\n'"$beto true" ]] || fail "the desks' sessions on the server: [$logins]"
pass

step="both leave with Esc"
quit_programs "$beto_pid" "$ana_pid"
pass

step="a desk that names the server otherwise than its certificate does is refused before any login"
cp "$server_file" "$work/pasajero.servidor"
sed -i 's/host=localhost/host=127.0.0.1/' "$server_file"
expected="tPasajero: Cannot open the register on the server 127.0.0.1:$port: a secure connection could not be made"
expected+=" (server certificate for \"localhost\" (and 1 other name) does not match host name \"127.0.0.1\")."
expected+=" Ask the administrator to check this desk's certificates, then start the program again."
startup_box "$ana" "$expected"
cp "$work/pasajero.servidor" "$server_file"
pass

step="a user of the group without a login gets the server's refusal in the start-up box"
first_address="$(getent ahosts localhost | awk 'NR == 1 { print $1 }')"
expected="tPasajero: Cannot open the register on the server localhost:$port: the server refused the login '$otro'"
expected+=" (no pg_hba.conf entry for host \"$first_address\", user \"$otro\", database \"quelmora\", SSL encryption)."
expected+=" Ask the administrator to check that you have a login to the register that may log in, with its password"
expected+=" in your ~/.pgpass or a client certificate, then start the program again."
startup_box "$otro" "$expected"
pass

step="the daily copy of the server's register, run as the installed service runs it, holds every passenger"
# The copies' login has a certificate of its own, named with the login in the service's environment.
admin_sql >/dev/null <<'EOF' || fail "the copies' login"
CREATE ROLE copias LOGIN IN ROLE quelmora_operadores;
EOF
install -m 644 "$work/ca/copias.crt" "$ca_dir/copias.crt"
install -m 600 "$work/ca/copias.key" "$ca_dir/copias.key"
cat >"$backup_env" <<EOF
PGUSER=copias
PGSSLCERT=$ca_dir/copias.crt
PGSSLKEY=$ca_dir/copias.key
EOF
rm -f "$copies"/pasajero-*.db
[[ "$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' /lib/systemd/system/quelmora-backup.service)" == "$backup_env" ]] ||
    fail "the service does not read $backup_env"
# The copy runs as root with the copies' key: an operator may replace the desk's pasajero.servidor
# (its folder is the group's), and does, with one naming a server of their own; the copy's own
# settings stay out of the operator's reach.
expect_mode "$ca_dir" "755 root root"
expect_mode "$copy_settings" "644 root root"
(as_user "$ana" / sh -c "echo host=127.0.0.1 port=1 >>'$copy_settings'") 2>/dev/null && fail "an operator could write $copy_settings"
(as_user "$ana" / mv "$copy_settings" "$ca_dir/otra.servidor") 2>/dev/null && fail "an operator could rename $copy_settings"
(as_user "$ana" / touch "$ca_dir/otra.servidor") 2>/dev/null && fail "an operator could add a file to $ca_dir"
cmp -s "$server_file" "$copy_settings" || fail "an operator changed $copy_settings"
cp "$server_file" "$work/pasajero.servidor"
(as_user "$ana" / sh -c "rm -f '$server_file' && echo 'host=127.0.0.1 port=1 dbname=otra' >'$server_file'") ||
    fail "the operator could not replace $server_file"
run_backup_service
rm -f "$server_file"
install -o root -g quelmora -m 640 "$work/pasajero.servidor" "$server_file"
[[ "$(sqlite3 "$daily" 'PRAGMA integrity_check')" == ok ]] || fail "the copy is damaged"
server_passengers >"$work/server-register.txt" || fail "psql could not read the register"
file_passengers "$daily" >"$work/copy-register.txt" || fail "sqlite3 could not read the copy"
cmp -s "$work/server-register.txt" "$work/copy-register.txt" || fail "the copy differs from the server:
$(diff "$work/server-register.txt" "$work/copy-register.txt" | head -5)"
pass

step="a restore into the server while a program is open is seen at the program's next move"
start_bus "$ana"
start_as "$ana" "$work/home-$ana" quelmora
ana_pid="$pid"
key Tab Tab Tab End # from the Agregar button to the grid, and down to the last passenger
grid_rows() { window_texts "$ana" "Quelmora - Mini-ejemplo" rows | cut -d'|' -f2; }
grid_shows() { # name
    local names end=$((SECONDS + 20))
    while ((SECONDS < end)); do
        names="$(grid_rows)"
        grep -qxF "$1" <<<"$names" && return 0
        sleep 0.5
    done
    fail "the grid does not show $1 but [$(tr '\n' ',' <<<"$names")]"
}
grid_shows "Luis Quispe"
# The copy taken for the move, before either operator added anyone.
quelmora-backup --restore "$move_copy" "$work/mudanza/registro.servidor" >"$work/restore.out" 2>&1 ||
    fail "the restore into the server: $(cat "$work/restore.out")"
key Home End
grid_shows "$(tail -n 1 "$work/file-register.txt" | cut -d'|' -f2)"
! grep -qxF "Luis Quispe" <<<"$(grid_rows)" ||
    fail "the grid still shows a passenger the restore removed"
quit_program "$ana_pid"
stop_bus
server_passengers >"$work/server-register.txt" || fail "psql could not read the register"
cmp -s "$work/file-register.txt" "$work/server-register.txt" || fail "the restore did not give back the copy's passengers"
next="$(admin_sql -c "SELECT nextval(pg_get_serial_sequence('pasajero', 'Codigo'))")"
((next > luis)) || fail "after the restore the server would give the code $next again"
pass
echo "the register on a server passed"
