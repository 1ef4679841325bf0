/*
 * Starts windowless child processes and lets callers poll, wait for or end them. start_process
 * opens the standard handles, limits inheritance to them, creates the child and hands its process
 * handle to a shared Process. From then on the other methods work on that one handle, which is
 * closed with the Process. Dropping the Process therefore doesn't end the child. A Process without
 * a native part counts as already ended.
 */
#include "platform/platform.h"
#include "platform/windows/win32_util.h"

#include <QDir>

#include <algorithm>
#include <vector>

#include <windows.h>

namespace platform {

struct Process::Native {
    HANDLE handle = nullptr;
    DWORD id = 0;
    ~Native() {
        if (handle)
            CloseHandle(handle);
    }
};

Process::Process() = default;

Process::Process(std::unique_ptr<Native> native) : native_(std::move(native)) {}

Process::~Process() = default;

qint64 Process::pid() const { return native_ ? static_cast<qint64>(native_->id) : 0; }

// No value means still running. The wait decides this, not the exit code, because a process may
// itself end with 259, the value Windows reports for a running one.
std::optional<int> Process::exit_code() const {
    if (!native_)
        return -1;
    // The handle keeps the process object alive, so its id cannot be reused under us.
    if (WaitForSingleObject(native_->handle, 0) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(native_->handle, &code))
        return -1;
    // Codes above the int range come out negative: 0xC0000005 becomes -1073741819.
    return static_cast<int>(code);
}

bool Process::terminate() {
    // False also when there was nothing left to end. The child gets no chance to clean up, and its
    // exit code becomes 1.
    if (!native_ || has_ended())
        return false;
    return TerminateProcess(native_->handle, 1) != 0;
}

bool Process::kill() { return terminate(); }

bool Process::wait_for_end(int timeout_ms) {
    if (!native_)
        return true;
    // A negative time-out becomes 0, a mere poll; cast directly, -1 would turn into INFINITE.
    return WaitForSingleObject(native_->handle, static_cast<DWORD>(std::max(0, timeout_ms))) == WAIT_OBJECT_0;
}

std::shared_ptr<Process> Layer::start_process(const QString& program, const QStringList& args,
                                              const QString& working_dir,
                                              const QMap<QString, QString>& env_additions,
                                              QString* error, const QString& stderr_file) const {
    auto fail = [error](const QString& text) -> std::shared_ptr<Process> {
        if (error)
            *error = text;
        return nullptr;
    };

    // Not const, because CreateProcessW may write into this buffer.
    std::wstring command_line = win32::command_line(program, args);
    const std::wstring app = QDir::toNativeSeparators(program).toStdWString();
    const std::wstring dir = QDir::toNativeSeparators(working_dir).toStdWString();

    // TRUE makes the handles inheritable, which the handle list below requires of each entry.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    // The file lies in the user's own application-data folder, whose access rules it takes.
    // Append-only access, so that the file can be cut back while the child still writes to it.
    HANDLE err_out = stderr_file.isEmpty()
                         ? null_out
                         : CreateFileW(QDir::toNativeSeparators(stderr_file).toStdWString().c_str(),
                                       FILE_APPEND_DATA | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // err_out may be the same handle as null_out and must then be closed only once.
    auto close_nulls = [&] {
        if (err_out != null_out && err_out != INVALID_HANDLE_VALUE)
            CloseHandle(err_out);
        if (null_in != INVALID_HANDLE_VALUE)
            CloseHandle(null_in);
        if (null_out != INVALID_HANDLE_VALUE)
            CloseHandle(null_out);
    };
    if (null_in == INVALID_HANDLE_VALUE || null_out == INVALID_HANDLE_VALUE || err_out == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        close_nulls();
        return fail(win32::system_message(code));
    }

    // Only these handles are inherited, not every inheritable handle of the program.
    HANDLE inherited[3] = {null_in, null_out, err_out};
    // Without a stderr file, err_out repeats null_out, so only the first two entries are passed
    // and no handle is listed twice.
    const SIZE_T inherited_size = (err_out == null_out ? 2 : 3) * sizeof(HANDLE);
    SIZE_T list_size = 0;
    // This call is expected to fail; it only reports the size the buffer needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_buf(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
    // The list keeps a pointer to the inherited array, not a copy, so both must stay alive until
    // CreateProcessW has returned.
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, inherited_size, nullptr,
                                   nullptr)) {
        const DWORD code = GetLastError();
        close_nulls();
        return fail(win32::system_message(code));
    }

    STARTUPINFOEXW startup{};
    // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT; otherwise the
    // attribute list isn't accepted.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in;
    startup.StartupInfo.hStdOutput = null_out;
    startup.StartupInfo.hStdError = err_out;
    startup.lpAttributeList = list;

    std::vector<wchar_t> env = win32::environment_block(env_additions);
    PROCESS_INFORMATION info{};
    // A bare name is left to the system's search; a path is used as it is.
    const BOOL ok = CreateProcessW(QDir::isAbsolutePath(program) ? app.c_str() : nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                   env.data(), working_dir.isEmpty() ? nullptr : dir.c_str(),
                                   &startup.StartupInfo, &info);
    // Read at once, since the clean-up calls below may replace the last error.
    const DWORD code = ok ? 0 : GetLastError();
    DeleteProcThreadAttributeList(list);
    // The child holds its own inherited copies, so closing these doesn't cut off its streams.
    close_nulls();
    if (!ok)
        return fail(win32::system_message(code));

    // Closing the thread handle doesn't stop the thread. The process handle stays open and passes
    // to Native, which closes it.
    CloseHandle(info.hThread);
    auto native = std::make_unique<Process::Native>();
    native->handle = info.hProcess;
    native->id = info.dwProcessId;
    return std::make_shared<Process>(std::move(native));
}

} // namespace platform
