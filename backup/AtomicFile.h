#pragma once

#include "SystemFile.h"

#include <QString>

namespace qm::backup {

// A file that appears under its final name whole or not at all. It is written under a
// temporary name in the same folder, one that no copy's name ever matches, flushed to the disk
// and renamed over the final name; then the folder itself is flushed, so the rename survives a
// power cut. Until commit() the file is removed with the object. A run killed on the way leaves
// only its temporary file, which the next run in that folder removes.
//
// The temporary file carries a lock for as long as its run lives, so a run never removes the
// file another run is still writing.
class AtomicFile
{
public:
    // Throws qm::Error naming the folder when nothing can be written there.
    AtomicFile(const QString& folder, const QString& finalName);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    QString tempPath() const { return m_tempPath; }
    QString finalPath() const { return m_finalPath; }

    // Flushes the file, renames it to its final name (replacing a file there) and flushes the
    // folder. Throws qm::Error; the temporary file is then removed.
    void commit();

    // Removes the temporary files of runs that ended without finishing. Returns how many.
    static int removeLeftovers(const QString& folder);

    static bool isTemporaryName(const QString& fileName);

private:
    void removeTemp();

    QString m_folder;
    QString m_finalPath;
    QString m_tempPath;
    sys::Handle m_held = sys::NoHandle;
    bool m_committed = false;
};

} // namespace qm::backup
