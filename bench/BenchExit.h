#pragma once

namespace qm {

// Lets scripts/bench.sh time the program from outside; only the quelmora-bench build calls it,
// never the shipped program. With QUELMORA_BENCH_EXIT=paint in the environment the program ends
// right after its grid has first painted; with =last it then moves the grid's table to the last
// record and ends once the grid has painted that. Without the variable this does nothing. Call
// it once the windows and data modules exist.
void installBenchExit();

} // namespace qm
