# shellcheck shell=bash disable=SC2154,SC1091 # work, pid and win come from xdisplay.sh, out from the caller
# Sourced by the scripts that take the pictures in docs/screenshots (screenshots.sh,
# screenshot-million.sh, windows-screenshots.sh), with scripts/lib/xdisplay.sh. The caller sets
# out, the folder the pictures go to.
# shellcheck source=lib/xdisplay.sh
source "$(dirname "${BASH_SOURCE[0]}")/xdisplay.sh"

fail() {
    echo "$(basename "$0" .sh): $*" >&2
    exit 1
}
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended unexpectedly"; }

# A scratch folder in $work and a display of the size of its own, both gone when the script ends.
begin_screenshots() { # WIDTHxHEIGHT
    mkdir -p "$out"
    begin_session
    start_display "$1" "$work" || fail "no display"
}

# The window with its frame, once it has settled (caret blinks and fades are irrelevant).
shot() { # window id, file name, [seconds to settle]
    sleep "${3:-0.6}"
    import -window "$1" -frame "$out/$2"
    echo "$out/$2"
}

# The passengers the pictures show, the first COUNT of them added to the register file.
add_sample_passengers() { # register file, count (at most 10)
    local rows="('Ana Quispe',        'Lima',     'Cusco',     '2025-05-01', 'A', 'LATAM',        NULL)
('Bruno Díaz',        'Arequipa', 'Puno',      '2025-06-12', 'T', NULL,           'Cruz del Sur')
('Carla Méndez',      'Trujillo', 'Lima',      '2025-07-20', 'A', 'Sky Airline',  NULL)
('Diego Huamán',      'Cusco',    'Arequipa',  '2025-07-22', 'T', NULL,           'Oltursa')
('Elena Rojas',       'Piura',    'Chiclayo',  '2025-08-03', 'T', NULL,           'Civa')
('Fernando Castillo', 'Lima',     'Iquitos',   '2025-08-15', 'A', 'Star Perú',    NULL)
('Gabriela Torres',   'Tacna',    'Lima',      '2025-09-01', 'A', 'JetSMART',     NULL)
('Hugo Paredes',      'Huaraz',   'Lima',      '2025-09-18', 'T', NULL,           'Movil Tours')
('Inés Vargas',       'Lima',     'Tumbes',    '2025-10-05', 'A', 'LATAM',        NULL)
('Jorge Salazar',     'Puno',     'Juliaca',   '2025-10-27', 'T', NULL,           'Julsa')"
    sqlite3 "$1" "INSERT INTO pasajero (Nombre_pasajero, Ciudad_origen, Ciudad_destino, Fecha_viaje,
                                        Medio_transporte, Linea_aerea, Empresa_transporte)
                  VALUES $(head -n "$2" <<<"$rows" | paste -sd, -)"
}

# Esc in the program's main window; the program ($pid) must end, and end well, within 20 s.
quit() {
    key Escape
    local end=$((SECONDS + 20))
    while kill -0 "$pid" 2>/dev/null; do
        ((SECONDS < end)) || fail "the program did not end on Esc"
        sleep 0.1
    done
    wait "$pid" || fail "the program ended with an error: $(cat "$work"/*/output.txt)"
    pid=
}
