#!/usr/bin/env bash
# load_desks_slice.sh TOOL WORK: quelmora-load-desks on a register of 3,000 passengers made for
# the purpose on the tests' server (QM_TEST_PG): four desks save for nine seconds, desk 0 is
# stopped for five seconds while it waits for the answer to a statement of a save. Fails when a
# save was lost, stored twice or refused wrongly, when the stop never caught a save, or when
# another desk's save waited as long as the server's lock timeout (3 s) meanwhile: a stopped
# desk must hold nobody up. Exits 77 (skipped) without a server.
set -euo pipefail
tool="$1"
work="$2"
if [[ -z "${QM_TEST_PG:-}" ]]; then
    echo "no PostgreSQL test server (QM_TEST_PG is not set)"
    exit 77
fi
conninfo="$(cat "$QM_TEST_PG")"
database="qm_load_slice_$$"
rm -rf "$work"
mkdir -p "$work"
trap '"$tool" drop "$conninfo" "$database" >/dev/null 2>&1 || true' EXIT

"$tool" prepare "$conninfo" "$database" 3000 "$work"
"$tool" run "$work" --desks=4 --seconds=9 --hot-keys=8 --freeze-seconds=5 --freeze-every=1 \
    --json="$work/figures.json"

/usr/bin/python3 - "$work/figures.json" <<'PY'
import json
import sys

figures = json.load(open(sys.argv[1]))
problems = []
if figures["freezes"] < 1 or figures["frozenMidSave"] < 1:
    problems.append("desk 0 was never stopped in the middle of a save")
if figures["othersSlowestWhileFrozenMs"] >= 3000:
    problems.append("while desk 0 was stopped another desk's save took %.0f ms"
                    % figures["othersSlowestWhileFrozenMs"])
if figures["stored"] < 50:
    problems.append("only %d saves were stored" % figures["stored"])
for problem in problems:
    print("FAILED:", problem)
sys.exit(1 if problems else 0)
PY
