/*
 * Starts programs in windows of their own and supplies what an SSH session in a terminal needs:
 * the client and the script host, found through PATH, and the text of two helper scripts. Window
 * starts go through create_process, which does not wait for the program; install_rclone runs
 * captured and does wait. start_ssh_terminal passes the SSH command after the script's path, in
 * the order in which the text from ssh_terminal_script takes it apart.
 */
#include "platform/platform.h"
#include "platform/windows/win32_util.h"

#include <QDir>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {
namespace {




// `error` must point to a string and is written only on failure. No separate application name is
// passed, so the first element of `argv` names the program and Windows searches for it when it is
// a bare name.
bool create_process(const QStringList& argv, DWORD flags, const EnvAdditions& env, QString* error) {
    std::wstring command_line = win32::join_arguments(argv);
    std::vector<wchar_t> block = win32::environment_block(env);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                        flags | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info)) {
        *error = win32::system_message(GetLastError());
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
    // With .COM;.EXE;.BAT;.CMD, ssh is tried as ssh.COM, ssh.EXE and so on, but ssh.exe only as
    // itself.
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
        // Folders form the outer loop, so ssh.CMD in an earlier folder wins over ssh.EXE in a
        // later one.
        for (const QString& candidate : candidates) {
            const QString path = QDir(folder).filePath(candidate);
            const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(path.utf16()));
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return QDir::toNativeSeparators(path);
        }
    }
    return QString();
}

// All folders are searched for `first` before `second` is tried: an ssh.exe in the last folder
// beats an ssh.cmd in the first. The result is empty when neither is found.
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

// The password is read from the environment when the script runs, so the script's text does not
// hold it. Write, unlike WriteLine, adds no line break after it.
ScriptFile Layer::ssh_askpass_script() const {
    return {QStringLiteral("velmora_askpass.cmd"),
            {QStringLiteral("@echo off"),
             QStringLiteral("powershell.exe -NoProfile -NonInteractive -Command "
                            "\"[Console]::Out.Write($env:VELMORA_ASKPASS_PASSWORD)\"")},
            "\r\n"};
}

// The @( ) keeps the arguments an array even when there is one or none; on a plain string, +=
// would glue the remote command to the text. That command is decoded from Base64 and added as one
// last element, or left out when the variable is unset or empty.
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
    // -NoExit keeps the window open after the script ends, so the last output stays readable. What
    // follows the script's path reaches it as $args, so `ssh_command` must begin with the
    // executable.
    const QStringList powershell = QStringList{script_host,
                                               QStringLiteral("-NoLogo"),
                                               QStringLiteral("-NoExit"),
                                               QStringLiteral("-ExecutionPolicy"),
                                               QStringLiteral("Bypass"),
                                               QStringLiteral("-File"),
                                               script} +
                                   ssh_command;
    const QString terminal = first_command(QStringLiteral("wt.exe"), QStringLiteral("wt"));
    // Without Windows Terminal, PowerShell gets a plain console of its own and `title` is not
    // used.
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

// Blocks until winget ends or the time is up; as in run_captured, zero or a negative timeout means
// no limit.
RunResult Layer::install_rclone(int timeout_ms) const {
    const QStringList command = rclone_install_command();
    return run_captured(command.first(), command.mid(1), {}, timeout_ms);
}

QString Layer::all_files_filter() const { return QStringLiteral("All files (*.*)"); }

} // namespace platform
