#pragma once

#include <QString>
#include <stdexcept>

namespace qm {

// Every failure in Quelmora is an exception carrying the text the operator will read.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message);

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace qm
