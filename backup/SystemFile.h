#pragma once

#include <QString>
#include <QtGlobal>

// The few file operations of the copies that Linux and Windows do differently. Each function
// that fails leaves the system's reason for systemError().
namespace qm::backup::sys {

using Handle = qintptr;
constexpr Handle NoHandle = -1;

// Creates the file only where nothing is, open for reading and writing, and holds a lock on it
// for as long as the handle lives, so that isAbandoned() can tell a file still being written
// from one left by a run that ended. `exists` tells a name already taken from other failures.
// The file stays open for others to read, write, rename and delete (SQLite writes the copy
// through a handle of its own).
Handle createHeld(const QString& path, bool& exists);

// True when the file's holder (see createHeld) has ended.
bool isAbandoned(const QString& path);

// Hands the file's written data to the disk and waits for it.
bool flush(Handle handle);
void close(Handle handle);

// Renames `from` to `to`, replacing a file of that name, and returns once the disk holds the new
// name. `from` may be held open through createHeld.
bool replace(const QString& from, const QString& to);

// Makes a finished rename in the folder survive a power cut.
bool flushFolder(const QString& folder);

// Starts writing a file's data to the disk without waiting for it, where the system has a way;
// openForWriteback gives NoHandle elsewhere.
Handle openForWriteback(const QString& path);
void startWriteback(Handle handle);

// The reason of the last failure above, and the text of a system error code as SQLite reports
// it (sqlite3_system_errno).
QString systemError();
QString errorText(int code);

} // namespace qm::backup::sys
