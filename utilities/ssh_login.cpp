#include "core/app_paths.h"
#include "core/errors.h"
#include "core/rclone_secrets.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "platform/platform.h"
#include "window/dialogs.h"
#include "window/main_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// A text the remote POSIX shell takes as one word, whatever it holds.
QString shell_quote(const QString& text) {
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9_@%+=:,./-]+\\z"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Rewrites the file when it is missing, its lines differ (any line ends count as equal), it
// is not the user's own or its mode is not owner-only with execution: the SSH client runs the
// askpass helper itself, and a helper that others can change would see the password.
QString write_script(const platform::ScriptFile& script) {
    const QString path = QDir(program_values().app_data_dir).filePath(script.name);
    const QFileDevice::Permissions mode =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const platform::Layer& sys = platform::layer();
    QFile existing(path);
    if (existing.exists() || QFileInfo(path).isSymLink()) {
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        const QFileDevice::Permissions now = existing.permissions();
        const bool ours = sys.is_own_file(path) && (now & mode) == mode && !(now & others);
        if (ours) {
            if (!existing.open(QIODevice::ReadOnly))
                throw AppError(
                    QStringLiteral("OSError"),
                    QStringLiteral("Cannot read '%1': %2").arg(path, existing.errorString()));
            static const QRegularExpression line_ends(QStringLiteral("\\r\\n|\\r|\\n"));
            QStringList lines = QString::fromUtf8(existing.readAll()).split(line_ends);
            if (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
            if (lines == script.lines)
                return path;
        } else {
            // Another user's file cannot be written over in place; the folder is ours.
            QFile::remove(path);
        }
    }
    QByteArray bytes;
    for (const QString& line : script.lines)
        bytes += line.toUtf8() + script.line_end;
    write_file_atomically(path, bytes, mode);
    return path;
}

} // namespace

QString Main::_ssh_start_command(const QString& configured_path) {
    QString path = configured_path.isEmpty() ? QStringLiteral("/") : configured_path;
    path = path.trimmed();
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    return QStringLiteral("if cd ") + shell_quote(path) +
           QStringLiteral("; then exec \"${SHELL:-/bin/sh}\" -l; else printf '%s\\n' ") +
           shell_quote(QStringLiteral("Velmora: Startverzeichnis nicht erreichbar: ") + path) +
           QStringLiteral(" >&2; exec \"${SHELL:-/bin/sh}\" -l; fi");
}

QString Main::_ssh_askpass_helper() { return write_script(platform::layer().ssh_askpass_script()); }

QString Main::_powershell_ssh_helper() { return write_script(platform::layer().ssh_terminal_script()); }

QString Main::_revealed_ssh_password(const QString& stored_password) {
    // config.ini holds rclone's obscured form, revealed here rather than by `rclone reveal`,
    // whose only input is its command line; a value that does not reveal was written by hand.
    return plain_stored_password(stored_password);
}

void Main::login_to_ssh(const QString& name) {
    const TargetSection target(cfg, name);
    if (!target.exists())
        return;
    if (target.type().toLower() != sftp_type)
        return;

    platform::Layer& sys = platform::layer();
    const Translator& tr = translator();
    const QString title =
        tr.get(QStringLiteral("ssh_login_error_title"), QStringLiteral("SSH-Login nicht möglich"));
    const QString ssh = sys.find_ssh_client();
    if (ssh.isEmpty()) {
        dialogs().warning(this, title,
                          tr.get(QStringLiteral("ssh_client_missing"),
                                 QStringLiteral("Der SSH-Client ssh wurde nicht gefunden.")));
        return;
    }

    const QString host = target.value(target_key::host).trimmed();
    // Without the default user: a target that names none is refused.
    const QString user = target.stored(target_key::user).value_or(QString()).trimmed();
    QString port = target.value(target_key::port).trimmed();
    if (port.isEmpty())
        port = target_default(target_key::port);
    if (host.isEmpty() || user.isEmpty()) {
        dialogs().warning(this, title,
                          tr.get(QStringLiteral("ssh_target_incomplete"),
                                 QStringLiteral("Host oder Benutzername fehlt.")));
        return;
    }
    // "user@host" is the client's last argument: a leading "-" would make it an option
    // (-oProxyCommand=... runs a local command).
    if (user.startsWith(QLatin1Char('-')) || host.startsWith(QLatin1Char('-'))) {
        dialogs().warning(this, title,
                          tr.get(QStringLiteral("ssh_target_invalid"),
                                 QStringLiteral("Host oder Benutzername darf nicht mit \"-\" beginnen.")));
        return;
    }

    QStringList ssh_command{ssh,
                            QStringLiteral("-tt"),
                            QStringLiteral("-p"),
                            port,
                            QStringLiteral("-o"),
                            QStringLiteral("StrictHostKeyChecking=accept-new")};
    const QString key_file = target.value(target_key::key_file).trimmed();
    if (!key_file.isEmpty())
        ssh_command << QStringLiteral("-i") << key_file;
    ssh_command << user + QLatin1Char('@') + host;

    platform::EnvAdditions env;
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    // The start command travels in the environment: no shell or terminal on the way can
    // split or reinterpret it.
    const QString start = _ssh_start_command(target.value(target_key::path));
    env.insert(QStringLiteral("VELMORA_REMOTE_COMMAND_B64"), QString::fromLatin1(start.toUtf8().toBase64()));

    try {
        const QString password = _revealed_ssh_password(target.value(target_key::pass));
        if (!password.isEmpty()) {
            // Each terminal's own environment: the password is never on a command line nor
            // in a file.
            env.insert(QStringLiteral("VELMORA_ASKPASS_PASSWORD"), password);
            env.insert(QStringLiteral("SSH_ASKPASS"), _ssh_askpass_helper());
            env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
            if (sys.ssh_askpass_needs_display() && !qEnvironmentVariableIsSet("DISPLAY"))
                env.insert(QStringLiteral("DISPLAY"), QStringLiteral("velmora"));
        }
        const QString script_host = sys.ssh_script_host();
        if (script_host.isEmpty())
            throw AppError(
                QStringLiteral("FileNotFoundError"),
                tr.get(QStringLiteral("powershell_missing"),
                       QStringLiteral("Die Shell sh für das SSH-Terminal wurde nicht gefunden.")));
        const QString script = _powershell_ssh_helper();
        QString error;
        if (!sys.start_ssh_terminal(script_host, script, ssh_command, QStringLiteral("SSH - ") + name, env,
                                    &error))
            throw AppError(QStringLiteral("OSError"), error);
    } catch (const std::exception& e) {
        dialogs().warning(
            this, title,
            tr.get(QStringLiteral("ssh_login_error_text"),
                   QStringLiteral("Das SSH-Terminal konnte nicht geöffnet werden:\n{error}"),
                   {{QStringLiteral("error"), error_message(e)}}));
    }
}
