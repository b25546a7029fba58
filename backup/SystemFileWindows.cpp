#include "SystemFile.h"

#include <QDir>
#include <QThread>

#include <windows.h>

namespace qm::backup::sys {

namespace {

DWORD lastError = 0;

std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

HANDLE handleOf(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Windows locks are binding on reads and writes, so the holder's lock sits far beyond any data
// the file will hold, and beyond the bytes SQLite locks.
OVERLAPPED lockPlace()
{
    OVERLAPPED place{};
    place.Offset = 0;
    place.OffsetHigh = 0x40000000;
    return place;
}

bool lock(HANDLE file)
{
    OVERLAPPED place = lockPlace();
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place);
}

// Others may read, write, rename and delete the file while it is held: SQLite writes the copy
// through its own handle, and the finished copy is renamed before the holder lets go.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

Handle createHeld(const QString& path, bool& exists)
{
    HANDLE file = CreateFileW(native(path).c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        lastError = GetLastError();
        exists = lastError == ERROR_FILE_EXISTS || lastError == ERROR_ALREADY_EXISTS;
        return NoHandle;
    }
    exists = false;
    lock(file);
    return reinterpret_cast<Handle>(file);
}

bool isAbandoned(const QString& path)
{
    HANDLE file = CreateFileW(native(path).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool free = lock(file);
    CloseHandle(file); // also releases the lock
    return free;
}

bool flush(Handle handle)
{
    if (FlushFileBuffers(handleOf(handle))) {
        return true;
    }
    lastError = GetLastError();
    return false;
}

void close(Handle handle)
{
    if (handle != NoHandle) {
        CloseHandle(handleOf(handle));
    }
}

bool replace(const QString& from, const QString& to)
{
    // rename() refuses an existing target on Windows; MoveFileEx replaces it, and with write
    // through returns only once the new name is on the disk. A copy of the same name that another
    // program has open (a virus scanner or an indexer, mostly, for a moment) cannot be replaced
    // meanwhile, so that is tried again for a while before the run gives up.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(native(from).c_str(), native(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        lastError = GetLastError();
        const bool inUse = lastError == ERROR_ACCESS_DENIED || lastError == ERROR_SHARING_VIOLATION;
        if (!inUse || attempt >= 50) {
            return false;
        }
        QThread::msleep(100);
    }
}

bool flushFolder(const QString&)
{
    // NTFS journals the rename, and MOVEFILE_WRITE_THROUGH has waited for it.
    return true;
}

Handle openForWriteback(const QString&)
{
    return NoHandle;
}

void startWriteback(Handle) {}

QString systemError()
{
    return errorText(int(lastError));
}

QString errorText(int code)
{
    // In English like the program's other data-side messages, or in the system's language where
    // Windows has no English texts.
    wchar_t* text = nullptr;
    DWORD length = 0;
    for (const DWORD language : {DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD(0)}) {
        length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, DWORD(code), language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        if (length) {
            break;
        }
    }
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("system error %1").arg(code);
    LocalFree(text);
    while (message.endsWith(QLatin1Char('.'))) {
        message.chop(1);
    }
    return message;
}

} // namespace qm::backup::sys
