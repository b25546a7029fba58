#pragma once

#include <QString>

namespace qm {

// The system's message boxes. Each is a real modal QMessageBox, centred on the screen, with
// objectName "qmMessageBox" so tests can find and answer it.
namespace MessageBoxes {

// Title "Warning", exclamation icon, one "OK" that is both default and escape button.
void warning(const QString& message);

// The error box of the application: caption = application title, stop icon, one OK button.
// The caller passes the text already formatted (Application::errorText).
void error(const QString& caption, const QString& message);

// Caption "Confirm", question icon, "OK" (default) and "Cancel" (Esc, close box).
// Returns true for OK.
bool confirm(const QString& message);

} // namespace MessageBoxes
} // namespace qm
