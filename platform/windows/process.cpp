#include "platform/platform.h"

#include <QDir>
#include <QProcessEnvironment>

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

std::optional<int> Process::exit_code() const {
    if (!native_)
        return -1;
    // The handle keeps the process object alive, so its id cannot be reused under us.
    if (WaitForSingleObject(native_->handle, 0) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(native_->handle, &code))
        return -1;
    return static_cast<int>(code);
}

bool Process::terminate() {
    if (!native_ || has_ended())
        return false;
    return TerminateProcess(native_->handle, 1) != 0;
}

bool Process::kill() { return terminate(); }

bool Process::wait_for_end(int timeout_ms) {
    if (!native_)
        return true;
    return WaitForSingleObject(native_->handle, static_cast<DWORD>(std::max(0, timeout_ms))) == WAIT_OBJECT_0;
}

namespace {

// One argument in the quoting of the Microsoft C runtime: quoted when it holds a blank or a
// tab or is empty; a double quote is escaped, and backslashes before a quote are doubled.
QString quote_argument(const QString& arg) {
    const bool needs_quotes = arg.isEmpty() || arg.contains(QLatin1Char(' ')) || arg.contains(QLatin1Char('\t'));
    QString out;
    if (needs_quotes)
        out += QLatin1Char('"');
    int backslashes = 0;
    for (const QChar c : arg) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            out += c;
        } else {
            out += QString(backslashes, QLatin1Char('\\'));
            out += c;
        }
        backslashes = 0;
    }
    out += QString(needs_quotes ? backslashes * 2 : backslashes, QLatin1Char('\\'));
    if (needs_quotes)
        out += QLatin1Char('"');
    return out;
}

QString system_error_text(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buf, static_cast<int>(n)).trimmed()
                     : QStringLiteral("Windows error %1").arg(code);
    if (buf)
        LocalFree(buf);
    return QStringLiteral("[WinError %1] %2").arg(code).arg(text);
}

// CreateProcessW wants the block sorted by name, case-insensitively.
std::vector<wchar_t> environment_block(const QMap<QString, QString>& additions) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = additions.cbegin(); it != additions.cend(); ++it)
        env.insert(it.key(), it.value());
    QStringList names = env.keys();
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    std::vector<wchar_t> block;
    for (const QString& name : names) {
        const std::wstring entry = (name + QLatin1Char('=') + env.value(name)).toStdWString();
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

} // namespace

std::shared_ptr<Process> Layer::start_process(const QString& program, const QStringList& args,
                                              const QString& working_dir,
                                              const QMap<QString, QString>& env_additions,
                                              QString* error) const {
    auto fail = [error](const QString& text) -> std::shared_ptr<Process> {
        if (error)
            *error = text;
        return nullptr;
    };

    QStringList parts{quote_argument(QDir::toNativeSeparators(program))};
    for (const QString& a : args)
        parts << quote_argument(a);
    std::wstring command_line = parts.join(QLatin1Char(' ')).toStdWString();
    const std::wstring app = QDir::toNativeSeparators(program).toStdWString();
    const std::wstring dir = QDir::toNativeSeparators(working_dir).toStdWString();

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    auto close_nulls = [&] {
        if (null_in != INVALID_HANDLE_VALUE)
            CloseHandle(null_in);
        if (null_out != INVALID_HANDLE_VALUE)
            CloseHandle(null_out);
    };
    if (null_in == INVALID_HANDLE_VALUE || null_out == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        close_nulls();
        return fail(system_error_text(code));
    }

    // Only the two null handles are inherited, not every inheritable handle of the program.
    HANDLE inherited[2] = {null_in, null_out};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_buf(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited), nullptr,
                                   nullptr)) {
        const DWORD code = GetLastError();
        close_nulls();
        return fail(system_error_text(code));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in;
    startup.StartupInfo.hStdOutput = null_out;
    startup.StartupInfo.hStdError = null_out;
    startup.lpAttributeList = list;

    std::vector<wchar_t> env = environment_block(env_additions);
    PROCESS_INFORMATION info{};
    // A bare name is left to the system's search; a path is used as it is.
    const BOOL ok = CreateProcessW(QDir::isAbsolutePath(program) ? app.c_str() : nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                   env.data(), working_dir.isEmpty() ? nullptr : dir.c_str(),
                                   &startup.StartupInfo, &info);
    const DWORD code = ok ? 0 : GetLastError();
    DeleteProcThreadAttributeList(list);
    close_nulls();
    if (!ok)
        return fail(system_error_text(code));

    CloseHandle(info.hThread);
    auto native = std::make_unique<Process::Native>();
    native->handle = info.hProcess;
    native->id = info.dwProcessId;
    return std::make_shared<Process>(std::move(native));
}

} // namespace platform
