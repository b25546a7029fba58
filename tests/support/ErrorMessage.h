#pragma once

#include "data/Error.h"

#include <QString>
#include <functional>

// The message of the qm::Error an action throws, or an empty text when it throws none: lets a
// test compare what the operator would read in one QCOMPARE.
inline QString messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const qm::Error& error) {
        return error.message();
    }
    return QString();
}
