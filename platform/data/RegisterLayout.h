#pragma once

#include <QString>

struct sqlite3;

namespace qm {

// Which layout of the register a program knows, and what a register says it has. A register
// file says it in SQLite's user_version, which no table and no program reading the table ever
// sees; one on a server, in the comment on its table. A register without a word of it was made
// before registers said it, by 1.0.0 or earlier: layout 0 for a file, 1 on a server.
//
// A program opens only a layout it knows: an older one is brought up to date where that is
// safe (the file, in one transaction), a newer one refused with newerMessage(), untouched.
namespace RegisterLayout {

inline constexpr int File = 1;
inline constexpr int Server = 2;

// "it was made or upgraded by a newer version of Quelmora (layout 3; this program, version
// 1.1.0, knows layout 2 at most), so this program must be upgraded before it opens it. Nothing
// was changed"
QString newerMessage(int found, int known);

// The file's layout (its user_version). Throws SqliteError.
int ofFile(sqlite3* db);
// Throws qm::Error "<prefix>newerMessage()" when the file's layout is newer than File.
void refuseNewerFile(sqlite3* db, const QString& prefix);
// Says the file has File's layout; for use inside the transaction that brought it there.
void stampFile(sqlite3* db);

// The server's table comment for Server's layout, and the layout a comment says (1 for none).
QString serverComment();
int ofServerComment(const QString& comment);

} // namespace RegisterLayout

} // namespace qm
