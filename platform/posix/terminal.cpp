#include "platform/platform.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace platform {

bool Layer::start_in_terminal(const QString& program, const QStringList& arguments,
                              QString* error, const EnvAdditions& env) const {
    // Without a display the terminal would end at once and the user would see nothing.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        *error = QStringLiteral("No display to open a terminal window on (neither DISPLAY nor "
                                "WAYLAND_DISPLAY is set).");
        return false;
    }
    QString terminal;
    for (const QString& name : {QStringLiteral("x-terminal-emulator"), QStringLiteral("xterm")}) {
        terminal = QStandardPaths::findExecutable(name);
        if (!terminal.isEmpty())
            break;
    }
    if (terminal.isEmpty()) {
        *error = QStringLiteral("No terminal program found (x-terminal-emulator or xterm on PATH).");
        return false;
    }
    // Both take the arguments after -e as the command's own argument list (Debian requires
    // this of every x-terminal-emulator), so no argument is read by a shell or as an option.
    QProcess process;
    process.setProgram(terminal);
    process.setArguments(QStringList{QStringLiteral("-e"), program} + arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.constBegin(); it != env.constEnd(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        *error = process.errorString();
        return false;
    }
    return true;
}

QString Layer::find_ssh_client() const { return search_path_lookup(executable_name(QStringLiteral("ssh"))); }

ScriptFile Layer::ssh_askpass_script() const {
    return {QStringLiteral("velmora_askpass.sh"),
            {QStringLiteral("#!/bin/sh"), QStringLiteral("printf '%s' \"$VELMORA_ASKPASS_PASSWORD\"")},
            "\n"};
}

ScriptFile Layer::ssh_terminal_script() const {
    // After the client ends, an interactive local shell keeps the window open (as PowerShell's
    // -NoExit does); it does not need the password any more.
    return {QStringLiteral("velmora_terminal.sh"),
            {QStringLiteral("#!/bin/sh"),
             QStringLiteral("ssh_client=$1"),
             QStringLiteral("shift"),
             QStringLiteral("if [ -n \"$VELMORA_REMOTE_COMMAND_B64\" ]; then"),
             QStringLiteral("    remote_command=$(printf '%s' \"$VELMORA_REMOTE_COMMAND_B64\" | base64 -d) || exit 1"),
             QStringLiteral("    set -- \"$@\" \"$remote_command\""),
             QStringLiteral("fi"),
             QStringLiteral("\"$ssh_client\" \"$@\""),
             QStringLiteral("unset VELMORA_ASKPASS_PASSWORD"),
             QStringLiteral("exec \"${SHELL:-/bin/sh}\" -i")},
            "\n"};
}

bool Layer::ssh_askpass_needs_display() const { return false; }

QString Layer::ssh_script_host() const { return search_path_lookup(QStringLiteral("sh")); }

bool Layer::start_ssh_terminal(const QString& script_host, const QString& script,
                               const QStringList& ssh_command, const QString& /*title*/,
                               const EnvAdditions& env, QString* error) const {
    // Terminal emulators here differ in how they take a title; the window shows the command.
    return start_in_terminal(script_host, QStringList{script} + ssh_command, error, env);
}

QStringList Layer::rclone_install_command() const {
    // The system's package manager; polkit asks for the administrator's consent in a window
    // of its own.
    return {QStringLiteral("pkexec"), QStringLiteral("apt-get"), QStringLiteral("install"),
            QStringLiteral("-y"), QStringLiteral("rclone")};
}

RunResult Layer::install_rclone(int timeout_ms) const {
    const QStringList command = rclone_install_command();
    const QString program = search_path_lookup(command.first());
    if (program.isEmpty()) {
        RunResult result;
        result.start_error = QStringLiteral("pkexec was not found on PATH.");
        return result;
    }
    return run_captured(program, command.mid(1), {}, timeout_ms);
}

QString Layer::all_files_filter() const { return QStringLiteral("All files (*)"); }

} // namespace platform
