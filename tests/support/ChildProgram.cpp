/*
 * Starts a child process, feeds its input, collects its output and reports how it ended, with one
 * implementation over QProcess and one over Win32 calls. In the Win32 half, start makes the pipes
 * and one reader thread for each captured output. The threads append to buffers under a mutex and
 * signal a condition variable, while the caller's thread waits on it and takes the buffers. The
 * exit is recorded by settleExit, which the state queries call first, and only after the readers
 * have reached the end of their pipes. So once waitForFinished returns true there, the buffers
 * have received the whole output.
 */
#include "ChildProgram.h"

#ifndef Q_OS_WIN

#include <QProcess>

class ChildProgram::Impl
{
public:
    QProcess process;
};

ChildProgram::ChildProgram() : d(std::make_unique<Impl>()) {}

ChildProgram::~ChildProgram()
{
    if (d->process.state() != QProcess::NotRunning) {
        d->process.kill();
        d->process.waitForFinished(10000);
    }
}

bool ChildProgram::start(const QString& program, const QStringList& arguments, Errors errors)
{
    // QProcess applies the channel mode when it starts the program, so it has to be set before
    // start.
    if (errors == Errors::Forwarded) {
        d->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    d->process.start(program, arguments);
    return d->process.waitForStarted(30000);
}

QString ChildProgram::errorString() const
{
    return d->process.errorString();
}

bool ChildProgram::isRunning()
{
    return d->process.state() != QProcess::NotRunning;
}

bool ChildProgram::waitForFinished(int timeoutMs)
{
    // QProcess::waitForFinished returns false for a process that has already ended, so the state
    // is tested first and a second call still gives true.
    return d->process.state() == QProcess::NotRunning || d->process.waitForFinished(timeoutMs);
}

bool ChildProgram::waitForReadyRead(int timeoutMs)
{
    return d->process.waitForReadyRead(timeoutMs);
}

void ChildProgram::kill()
{
    d->process.kill();
}

bool ChildProgram::endedNormally() const
{
    return d->process.state() == QProcess::NotRunning && d->process.exitStatus() == QProcess::NormalExit;
}

int ChildProgram::exitCode() const
{
    // The code of a process that is still running or has crashed means nothing, so both give -1.
    return endedNormally() ? d->process.exitCode() : -1;
}

QByteArray ChildProgram::readAllStandardOutput()
{
    return d->process.readAllStandardOutput();
}

QByteArray ChildProgram::readAllStandardError()
{
    return d->process.readAllStandardError();
}

void ChildProgram::write(const QByteArray& bytes)
{
    d->process.write(bytes);
    // Pushes the bytes out now; without a running event loop they would stay in QProcess's own
    // buffer.
    d->process.waitForBytesWritten(10000);
}

void ChildProgram::closeWriteChannel()
{
    d->process.closeWriteChannel();
}

int ChildProgram::execute(const QString& program, const QStringList& arguments)
{
    return QProcess::execute(program, arguments);
}

#else

#include <QDir>

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The exit code TerminateProcess gives the killed child; QProcess uses the same.
constexpr UINT killedCode = 0xf291;

// One argument as the C runtime splits a command line: quoted when it has blanks or quotes,
// a quote escaped, and the backslashes in front of a quote (or of the closing one) doubled.
std::wstring quoted(const QString& argument)
{
    const std::wstring text = argument.toStdWString();
    // An empty argument is quoted too, as "", or it would vanish from the command line.
    if (!text.empty() && text.find_first_of(L" \t\"") == std::wstring::npos) {
        return text;
    }
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows whether they need escaping. For
        // a\"b one is held when the quote comes, so 2 * 1 + 1 = 3 go out before it, giving a\\\"b
        // inside the outer quotes. Before an ordinary character, as in a b\c, the single one goes
        // out unchanged.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// A pipe's end the child gets; the other end stays ours and is not inherited.
bool makePipe(HANDLE& ours, HANDLE& childs, bool childWrites)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 1 << 16)) {
        return false;
    }
    ours = childWrites ? read : write;
    childs = childWrites ? write : read;
    // CreatePipe made both ends inheritable. If the child also held our end of its input pipe,
    // closing ours would not give it the end of its input.
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Gives a duplicate, so that start can close it after launching the child without closing this
// program's own handle. A null or invalid handle gives null.
HANDLE inheritableCopy(HANDLE handle)
{
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// Nulls the handle as well, so a second call on it does nothing.
void closeHandle(HANDLE& handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

} // namespace

class ChildProgram::Impl
{
public:
    ~Impl()
    {
        // Closing the input first lets a child that reads to the end of it finish, which in turn
        // ends the readers. They must be joined before the members go, as they use the buffers and
        // the mutex, and destroying a joinable std::thread terminates the program.
        closeHandle(input);
        for (std::thread& reader : readers) {
            if (reader.joinable()) {
                reader.join();
            }
        }
        closeHandle(process);
    }

    // Drains one of the child's output pipes into its buffer until the child closes it.
    void drain(HANDLE pipe, QByteArray* buffer)
    {
        char chunk[4096];
        DWORD got = 0;
        // ReadFile fails once every write end of the pipe is closed, and that ends the loop.
        while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
            const std::lock_guard lock(mutex);
            buffer->append(chunk, qsizetype(got));
            arrived.notify_all();
        }
        CloseHandle(pipe);
        const std::lock_guard lock(mutex);
        // Counted down under the mutex after the last append, so whoever sees zero there also
        // finds the buffers complete.
        --openOutputs;
        arrived.notify_all();
    }

    // Ended once the process has and all it wrote has been read, as QProcess counts it.
    void settleExit()
    {
        // The timeout of 0 only polls. Once ended is set, the result stays fixed.
        if (ended || process == nullptr || WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
            return;
        }
        {
            const std::lock_guard lock(mutex);
            if (openOutputs > 0) {
                return;
            }
        }
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        ended = true;
        // Windows ends a process on an unhandled exception with a code from 0x80000000 up, such as
        // 0xC0000005 for an access violation. Those codes and killedCode count as not normal and
        // give -1.
        normal = code != killedCode && code < 0x80000000u;
        exitCode = normal ? int(code) : -1;
    }

    HANDLE process = nullptr;
    HANDLE input = nullptr;
    std::vector<std::thread> readers;
    std::mutex mutex;
    std::condition_variable arrived;
    QByteArray output;
    QByteArray errors;
    // Output pipes still being read; guarded by mutex once the readers run, as are output and
    // errors.
    int openOutputs = 0;
    bool ended = false;
    bool normal = false;
    int exitCode = -1;
    QString error;
};

ChildProgram::ChildProgram() : d(std::make_unique<Impl>()) {}

ChildProgram::~ChildProgram()
{
    // A child that has exited while its output is still being read counts as running here, so the
    // wait covers the readers too.
    if (isRunning()) {
        kill();
        waitForFinished(10000);
    }
}

bool ChildProgram::start(const QString& program, const QStringList& arguments, Errors errors)
{
    std::wstring line = quoted(QDir::toNativeSeparators(program));
    for (const QString& argument : arguments) {
        line += L" " + quoted(argument);
    }
    HANDLE output = nullptr;
    HANDLE childOutput = nullptr;
    HANDLE errorOutput = nullptr;
    HANDLE childErrors = nullptr;
    HANDLE childInput = nullptr;
    if (!makePipe(output, childOutput, true) || !makePipe(d->input, childInput, false)) {
        d->error = QStringLiteral("cannot make the pipes (error %1)").arg(GetLastError());
        return false;
    }
    if (errors == Errors::Captured) {
        makePipe(errorOutput, childErrors, true);
    } else {
        childErrors = inheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childErrors;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. With no
    // application name given, the program is taken from the first part of the line. Inheritance
    // must be on for the child to receive the three standard handles.
    const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info);
    if (!started) {
        d->error = QStringLiteral("cannot start %1 (error %2)").arg(program).arg(GetLastError());
    }
    // A started child has its own copies by now. Keeping these open would leave the readers
    // waiting for an end of output that never comes.
    closeHandle(childInput);
    closeHandle(childOutput);
    closeHandle(childErrors);
    if (!started) {
        closeHandle(output);
        closeHandle(errorOutput);
        return false;
    }
    CloseHandle(info.hThread);
    d->process = info.hProcess;
    // Set before the readers start, since each of them counts it down when its pipe ends.
    d->openOutputs = errorOutput != nullptr ? 2 : 1;
    d->readers.emplace_back(&Impl::drain, d.get(), output, &d->output);
    if (errorOutput != nullptr) {
        d->readers.emplace_back(&Impl::drain, d.get(), errorOutput, &d->errors);
    }
    return true;
}

QString ChildProgram::errorString() const
{
    return d->error;
}

bool ChildProgram::isRunning()
{
    d->settleExit();
    return d->process != nullptr && !d->ended;
}

bool ChildProgram::waitForFinished(int timeoutMs)
{
    if (d->process == nullptr) {
        return false;
    }
    if (WaitForSingleObject(d->process, DWORD(timeoutMs)) != WAIT_OBJECT_0) {
        return false;
    }
    {
        std::unique_lock lock(d->mutex);
        // The exit alone is not enough, as the last output may still be in the pipes. This wait
        // gets the full timeout again, and if a process the child started keeps a pipe open past
        // it, the result is false.
        d->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return d->openOutputs == 0; });
    }
    d->settleExit();
    return d->ended;
}

bool ChildProgram::waitForReadyRead(int timeoutMs)
{
    std::unique_lock lock(d->mutex);
    // Bytes already in the buffers do not count as new; the wait ends when the total grows beyond
    // this or the last pipe has ended.
    const qsizetype had = d->output.size() + d->errors.size();
    return d->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, had] {
        return d->output.size() + d->errors.size() > had || d->openOutputs == 0;
    });
}

void ChildProgram::kill()
{
    if (isRunning()) {
        TerminateProcess(d->process, killedCode);
    }
}

bool ChildProgram::endedNormally() const
{
    d->settleExit();
    return d->ended && d->normal;
}

int ChildProgram::exitCode() const
{
    d->settleExit();
    return d->exitCode;
}

QByteArray ChildProgram::readAllStandardOutput()
{
    const std::lock_guard lock(d->mutex);
    // Swaps in an empty buffer under the lock, so each byte is handed out once even while the
    // reader goes on appending.
    return std::exchange(d->output, QByteArray());
}

QByteArray ChildProgram::readAllStandardError()
{
    const std::lock_guard lock(d->mutex);
    return std::exchange(d->errors, QByteArray());
}

void ChildProgram::write(const QByteArray& bytes)
{
    DWORD written = 0;
    WriteFile(d->input, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
}

void ChildProgram::closeWriteChannel()
{
    // A child reading its input then sees the end of it, and the nulled handle is left alone by
    // the destructor.
    closeHandle(d->input);
}

int ChildProgram::execute(const QString& program, const QStringList& arguments)
{
    ChildProgram child;
    if (!child.start(program, arguments, Errors::Forwarded)) {
        return -2;
    }
    // The output is passed on as it comes, as QProcess::execute does.
    while (!child.waitForFinished(50)) {
        fputs(child.readAllStandardOutput().constData(), stdout);
    }
    // Picks up what arrived between the last read in the loop and the end of the child.
    fputs(child.readAllStandardOutput().constData(), stdout);
    fflush(stdout);
    return child.exitCode();
}

#endif
