#include "platform/platform.h"

#include <QDir>
#include <QProcessEnvironment>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {
namespace {

// The Microsoft C runtime rule: quote an empty argument or one with a blank or tab, escape
// inner quotes, double the backslashes that precede a quote.
std::wstring quote_argument(const QString& arg) {
    const std::wstring a = arg.toStdWString();
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos)
        return a;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

QString system_error_text(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString result = text ? QString::fromWCharArray(text).trimmed()
                                : QStringLiteral("error %1").arg(static_cast<unsigned long>(code));
    if (text)
        LocalFree(text);
    return result;
}

// CreateProcessW wants the block sorted by name, case-insensitively.
std::vector<wchar_t> environment_block(const EnvAdditions& additions) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = additions.cbegin(); it != additions.cend(); ++it)
        env.insert(it.key(), it.value());
    QStringList names = env.keys();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    std::vector<wchar_t> block;
    for (const QString& name : names) {
        const std::wstring entry = (name + QLatin1Char('=') + env.value(name)).toStdWString();
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

bool create_process(const QStringList& argv, DWORD flags, const EnvAdditions& env, QString* error) {
    std::wstring command_line;
    for (const QString& arg : argv) {
        if (!command_line.empty())
            command_line += L' ';
        command_line += quote_argument(arg);
    }
    std::vector<wchar_t> block = environment_block(env);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                        flags | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info)) {
        *error = system_error_text(GetLastError());
        return false;
    }
    // The window runs on by itself; its handles are not kept.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

// The command processor's lookup: the current folder (unless the system says otherwise),
// then PATH; a name without an extension of PATHEXT is tried with each of them.
QString command_lookup(const QString& name) {
    QStringList extensions = qEnvironmentVariable("PATHEXT").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (extensions.isEmpty())
        extensions = {QStringLiteral(".COM"), QStringLiteral(".EXE"), QStringLiteral(".BAT"),
                      QStringLiteral(".CMD")};
    QStringList candidates;
    const bool has_extension = std::any_of(extensions.cbegin(), extensions.cend(), [&](const QString& e) {
        return name.endsWith(e, Qt::CaseInsensitive);
    });
    if (has_extension)
        candidates << name;
    else
        for (const QString& e : extensions)
            candidates << name + e;

    QStringList folders;
    if (NeedCurrentDirectoryForExePathW(reinterpret_cast<LPCWSTR>(name.utf16())))
        folders << QDir::currentPath();
    folders << qEnvironmentVariable("PATH").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        for (const QString& candidate : candidates) {
            const QString path = QDir(folder).filePath(candidate);
            const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(path.utf16()));
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return QDir::toNativeSeparators(path);
        }
    }
    return QString();
}

QString first_command(const QString& first, const QString& second) {
    const QString found = command_lookup(first);
    return found.isEmpty() ? command_lookup(second) : found;
}

} // namespace

bool Layer::start_in_terminal(const QString& program, const QStringList& arguments,
                              QString* error, const EnvAdditions& env) const {
    return create_process(QStringList{program} + arguments, CREATE_NEW_CONSOLE, env, error);
}

QString Layer::find_ssh_client() const {
    return first_command(QStringLiteral("ssh.exe"), QStringLiteral("ssh"));
}

ScriptFile Layer::ssh_askpass_script() const {
    return {QStringLiteral("velmora_askpass.cmd"),
            {QStringLiteral("@echo off"),
             QStringLiteral("powershell.exe -NoProfile -NonInteractive -Command "
                            "\"[Console]::Out.Write($env:VELMORA_ASKPASS_PASSWORD)\"")},
            "\r\n"};
}

ScriptFile Layer::ssh_terminal_script() const {
    return {QStringLiteral("velmora_terminal.ps1"),
            {QStringLiteral("$sshExecutable = $args[0]"),
             QStringLiteral("$sshArguments = @($args | Select-Object -Skip 1)"),
             QStringLiteral("$remoteCommandB64 = $env:VELMORA_REMOTE_COMMAND_B64"),
             QStringLiteral("if ($remoteCommandB64) {"),
             QStringLiteral("    $remoteCommand = "
                            "[Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($remoteCommandB64))"),
             QStringLiteral("    $sshArguments += $remoteCommand"),
             QStringLiteral("}"),
             QStringLiteral("& $sshExecutable @sshArguments")},
            "\r\n"};
}

bool Layer::ssh_askpass_needs_display() const { return true; }

QString Layer::ssh_script_host() const {
    return first_command(QStringLiteral("powershell.exe"), QStringLiteral("powershell"));
}

bool Layer::start_ssh_terminal(const QString& script_host, const QString& script,
                               const QStringList& ssh_command, const QString& title,
                               const EnvAdditions& env, QString* error) const {
    const QStringList powershell = QStringList{script_host,
                                               QStringLiteral("-NoLogo"),
                                               QStringLiteral("-NoExit"),
                                               QStringLiteral("-ExecutionPolicy"),
                                               QStringLiteral("Bypass"),
                                               QStringLiteral("-File"),
                                               script} +
                                   ssh_command;
    const QString terminal = first_command(QStringLiteral("wt.exe"), QStringLiteral("wt"));
    if (terminal.isEmpty())
        return create_process(powershell, CREATE_NEW_CONSOLE, env, error);
    return create_process(QStringList{terminal, QStringLiteral("-w"), QStringLiteral("new"),
                                      QStringLiteral("new-tab"), QStringLiteral("--title"), title} +
                              powershell,
                          CREATE_NO_WINDOW, env, error);
}

QStringList Layer::rclone_install_command() const {
    return {QStringLiteral("winget"), QStringLiteral("install"), QStringLiteral("--id"),
            QStringLiteral("Rclone.Rclone"), QStringLiteral("-e"), QStringLiteral("--source"),
            QStringLiteral("winget")};
}

RunResult Layer::install_rclone(int timeout_ms) const {
    const QStringList command = rclone_install_command();
    return run_captured(command.first(), command.mid(1), {}, timeout_ms);
}

QString Layer::all_files_filter() const { return QStringLiteral("All files (*.*)"); }

} // namespace platform
