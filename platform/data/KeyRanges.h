#pragma once

namespace qm::keyRanges {

// Both stores keep, beside the table, how many records each range of keys holds, at two widths,
// so that a record count or a record's number reads a few hundred small rows at most. A key's
// fine range is key >> FineShift, its coarse range key >> CoarseShift.
inline constexpr int FineShift = 8;                               // 256 keys per fine range
inline constexpr int CoarseShift = 16;                            // 65,536 keys per coarse range
inline constexpr int FineToCoarseShift = CoarseShift - FineShift; // 256 fine ranges per coarse range

} // namespace qm::keyRanges
