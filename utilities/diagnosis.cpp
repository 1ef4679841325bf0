#include "core/errors.h"
#include "core/rclone_secrets.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "platform/platform.h"
#include "window/dialogs.h"
#include "window/main_window.h"

namespace {

// A value of an rclone connection string, quoted so that a "," ":" or "=" in it cannot end
// the value and add parameters of its own.
QString connection_value(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString error_text(const std::exception& e) {
    if (const auto* app = dynamic_cast<const AppError*>(&e))
        return app->message();
    return QString::fromUtf8(e.what());
}

} // namespace

void Main::diagnose_selected() {
    const QStringList names = selected_names();
    if (names.isEmpty())
        return;
    const QString name = names.first();
    const QString section = QStringLiteral("target:") + name;
    if (!cfg.has_section(section))
        return;
    const Translator& tr = translator();
    const QString general = QStringLiteral("general");
    const auto critical = [&](const QString& text) {
        dialogs().critical(this, tr.get(QStringLiteral("generic_error_title")), text);
    };

    const QString type = cfg.get(section, QStringLiteral("type"), QStringLiteral("sftp")).toLower();
    QStringList args{QStringLiteral("lsjson")};
    platform::EnvAdditions env;
    QString remote;

    if (type == u"sftp") {
        const QString host = cfg.get(section, QStringLiteral("host"), {});
        const QString user = cfg.get(section, QStringLiteral("user"), QStringLiteral("root"));
        const QString port_text = cfg.get(section, QStringLiteral("port"), QStringLiteral("22"));
        const QString stored_key = cfg.get(section, QStringLiteral("key_file"), {});
        const QString stored_pass = cfg.get(section, QStringLiteral("pass"), {});

        bool port_ok = false;
        const int port = port_text.trimmed().toInt(&port_ok);
        if (!port_ok) {
            critical(QStringLiteral("The port of the target is not a whole number: ") + port_text);
            return;
        }
        // rclone has no option for one expected host key; going on would skip the check.
        if (!cfg.get(general, QStringLiteral("host_key"), {}).trimmed().isEmpty()) {
            critical(QStringLiteral("The setting host_key in section general is not supported: rclone cannot "
                                    "check a single host key. Put the server's key into a known_hosts file "
                                    "and name that file in the setting known_hosts instead."));
            return;
        }

        QString password = stored_pass.trimmed();
        bool typed = false;
        if (stored_key.isEmpty() && stored_pass.isEmpty()) {
            const std::optional<QString> answer = dialogs().text_prompt(
                this, tr.get(QStringLiteral("diagnose_password_dialog_title")),
                tr.get(QStringLiteral("password_dialog_label"), std::nullopt,
                       {{QStringLiteral("user"), user}, {QStringLiteral("host"), host}}),
                QLineEdit::Password);
            if (!answer || answer->isEmpty())
                return;
            password = answer->trimmed();
            typed = true;
        }

        remote = QStringLiteral(":sftp,host=") + connection_value(host) + QStringLiteral(",user=") +
                 connection_value(user) + QStringLiteral(",port=") + QString::number(port);
        const QString key_file = stored_key.trimmed();
        if (!key_file.isEmpty())
            remote += QStringLiteral(",key_file=") + connection_value(key_file);
        remote += QStringLiteral(":/");

        // It goes to rclone in its environment, never on the command line.
        if (!password.isEmpty()) {
            try {
                password = sftp_pass_for_rclone(rclone, password, typed);
            } catch (const std::exception& e) {
                critical(tr.get(QStringLiteral("obscure_password_error_text"), std::nullopt,
                                {{QStringLiteral("error"), error_text(e)}}));
                return;
            }
            env.insert(QStringLiteral("RCLONE_SFTP_PASS"), password);
        }

        const QString known_hosts = cfg.get(general, QStringLiteral("known_hosts"), {}).trimmed();
        if (!known_hosts.isEmpty())
            args << QStringLiteral("--sftp-known-hosts-file") << known_hosts;
    } else if (type == u"dropbox") {
        const QString remote_name = cfg.get(section, QStringLiteral("remote_name"), {}).trimmed();
        if (remote_name.isEmpty()) {
            critical(QStringLiteral("Dropbox remote name is not configured."));
            return;
        }
        remote = remote_name + QStringLiteral(":/");
    } else {
        critical(QStringLiteral("Unsupported type for diagnose: ") + type);
        return;
    }
    args << remote << QStringLiteral("-vv");

    const platform::RunResult run =
        platform::layer().run_captured(rclone, args, {}, tool_timings.diagnose_timeout_ms, env);
    QString failure;
    if (!run.started)
        failure = QStringLiteral("rclone could not be started: ") +
                  (rclone.isEmpty() ? QStringLiteral("no rclone executable is known") : run.start_error);
    else if (run.timed_out)
        failure = QStringLiteral("rclone did not finish within %1 s and was stopped.")
                      .arg(tool_timings.diagnose_timeout_ms / 1000.0);
    else if (run.crashed)
        failure = QStringLiteral("rclone ended abnormally.");
    if (!failure.isEmpty()) {
        dialogs().critical(this, tr.get(QStringLiteral("diagnose_error_title"), std::nullopt,
                                        {{QStringLiteral("name"), name}}),
                           failure);
        return;
    }

    QString output = QString::fromUtf8(run.std_err);
    if (output.isEmpty())
        output = QString::fromUtf8(run.std_out);
    output = output.trimmed().left(4000);
    dialogs().information(
        this, tr.get(QStringLiteral("diagnose_dialog_title"), std::nullopt, {{QStringLiteral("name"), name}}),
        tr.get(QStringLiteral("diagnose_result_text"), std::nullopt,
               {{QStringLiteral("returncode"), run.exit_code}, {QStringLiteral("output"), output}}));
}
