#!/usr/bin/env bash
# systemd_units.sh <packaging/systemd folder> <built quelmora-backup>: `systemd-analyze verify`
# accepts the backup's service and timer. verify insists that ExecStart's program exists, so the
# units are checked from a scratch folder where only that path points at the built tool.
set -euo pipefail
units="$1"
tool="$2"
installed=/usr/lib/quelmora/quelmora-backup
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

grep -qx "ExecStart=$installed --server-settings /etc/quelmora/copia-diaria.servidor /var/lib/quelmora /var/backups/quelmora" "$units/quelmora-backup.service"
grep -qx "Persistent=true" "$units/quelmora-backup.timer"
grep -qx "OnCalendar=daily" "$units/quelmora-backup.timer"

sed "s|^ExecStart=$installed |ExecStart=$tool |" "$units/quelmora-backup.service" >"$scratch/quelmora-backup.service"
cp "$units/quelmora-backup.timer" "$scratch/"
# Nothing but that one path may differ from the shipped file.
diff <(sed "s|$tool|$installed|" "$scratch/quelmora-backup.service") "$units/quelmora-backup.service"

output="$(cd "$scratch" && systemd-analyze verify --man=no quelmora-backup.service quelmora-backup.timer 2>&1)" || {
    echo "$output"
    exit 1
}
# verify exits 0 on some complaints; any line naming our units is one.
if grep -i "quelmora-backup" <<<"$output"; then
    exit 1
fi
echo "systemd-analyze verify accepts quelmora-backup.service and quelmora-backup.timer"
