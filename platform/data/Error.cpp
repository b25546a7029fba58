/*
 * Stores the message as UTF-8 for what() and unchanged for message().
 */
#include "Error.h"

namespace qm {

Error::Error(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

} // namespace qm
