#pragma once

// The other programs that write to the register while the operator works: either one or two
// real processes (soak_writer), or, to replay a recorded run exactly, a second connection to
// the file inside the test. Both store the same passengers for the same steps.
#include "Step.h"

#include <QProcess>
#include <QString>
#include <memory>
#include <vector>

namespace soak {

class PgRegister;

class OtherWriters
{
public:
    virtual ~OtherWriters() = default;
    // Carries out a "writer" step; returns an empty text, or what went wrong. An insert gives
    // back the Codigo the store assigned in codigo.
    virtual QString perform(const Step& step, qint64& codigo) = 0;
    virtual int count() const = 0;

    static std::unique_ptr<OtherWriters> processes(const QString& folder, int count);
    static std::unique_ptr<OtherWriters> inProcess(const QString& filePath);
    static std::unique_ptr<OtherWriters> inProcess(PgRegister& server);
};

} // namespace soak
