#pragma once

#include <QFlags>

namespace qm {

// How Locate compares: shared by the cursor and the stores below it.
enum class LocateOption
{
    CaseInsensitive = 0x1,
    PartialKey = 0x2
};
Q_DECLARE_FLAGS(LocateOptions, LocateOption)

} // namespace qm

Q_DECLARE_OPERATORS_FOR_FLAGS(qm::LocateOptions)
