#include "core/errors.h"
#include "core/program_values.h"
#include "core/rclone_remote.h"
#include "core/rclone_secrets.h"
#include "core/translator.h"
#include "platform/platform.h"
#include "window/dialogs.h"
#include "window/main_window.h"

namespace {

// A value of an rclone connection string, quoted so that a "," ":" or "=" in it cannot end
// the value and add parameters of its own.
QString connection_value(const QString& value) {
    QString quoted = value;
    // Inner quotes are doubled before the outer pair is added, so a"b becomes "a""b". Doubling
    // afterwards would also hit the enclosing quotes.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

void Main::diagnose_selected() {
    const QStringList names = selected_names();
    if (names.isEmpty())
        return;
    const QString name = names.first();
    const TargetSection target(cfg, name);
    if (!target.exists())
        return;
    const Translator& tr = translator();
    const QString general = QStringLiteral("general");
    const auto critical = [&](const QString& text) {
        dialogs().critical(this, tr.get(QStringLiteral("generic_error_title")), text);
    };

    const QString type = target.type().toLower();
    QStringList args{QStringLiteral("lsjson")};
    platform::EnvAdditions env;
    QString remote;
    QStringList secrets;
    // What the shared rules of rclone's remote read, expanded as every other value here.
    const auto values_of = [&](const QString& from, const QStringList& keys) {
        SettingsMap values;
        for (const QString& key : keys)
            values.insert(key, cfg.get(from, key, {}));
        return values;
    };

    if (type == sftp_type) {
        const QString host = target.value(target_key::host);
        const QString user = target.value(target_key::user);
        const QString port_text = target.value(target_key::port);
        const QString stored_key = target.value(target_key::key_file);
        const QString stored_pass = target.value(target_key::pass);

        bool port_ok = false;
        const int port = port_text.trimmed().toInt(&port_ok);
        if (!port_ok) {
            critical(QStringLiteral("The port of the target is not a whole number: ") + port_text);
            return;
        }
        const SettingsMap gen =
            values_of(general, {QStringLiteral("host_key"), QStringLiteral("known_hosts")});
        const SettingsMap values{{target_key::key_file, stored_key}};
        // Refused before anyone is asked for a password.
        try {
            check_rclone_remote(type, gen, values);
        } catch (const AppError& e) {
            critical(e.message());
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

        RcloneRemote sftp;
        try {
            sftp = rclone_remote(rclone, type, gen, values, password, typed);
        } catch (const PasswordObscureError& e) {
            critical(tr.get(QStringLiteral("obscure_password_error_text"), std::nullopt,
                            {{QStringLiteral("error"), e.message()}}));
            return;
        } catch (const std::exception& e) {
            critical(error_message(e));
            return;
        }
        env = sftp.env;
        // rclone -vv logs the obscured form, which reveals to the plain one.
        secrets << password_forms(password, typed) << sftp.env.value(QStringLiteral("RCLONE_SFTP_PASS"));

        remote = QStringLiteral(":sftp,host=") + connection_value(host) + QStringLiteral(",user=") +
                 connection_value(user) + QStringLiteral(",port=") + QString::number(port);
        if (!sftp.key_file.isEmpty())
            remote += QStringLiteral(",key_file=") + connection_value(sftp.key_file);
        remote += QStringLiteral(":/");

        if (!sftp.known_hosts.isEmpty())
            args << QStringLiteral("--sftp-known-hosts-file") << sftp.known_hosts;
    } else if (type == dropbox_type) {
        QString remote_name;
        try {
            remote_name =
                rclone_remote(rclone, type, {},
                              {{target_key::remote_name, target.value(target_key::remote_name)}},
                              {}, false)
                    .remote_name;
        } catch (const std::exception& e) {
            critical(error_message(e));
            return;
        }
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
    output = cut_text(mask_rclone_output(output, secrets).trimmed(), 4000);
    dialogs().long_information(
        this, tr.get(QStringLiteral("diagnose_dialog_title"), std::nullopt, {{QStringLiteral("name"), name}}),
        tr.get(QStringLiteral("diagnose_result_text"), std::nullopt,
               {{QStringLiteral("returncode"), run.exit_code}, {QStringLiteral("output"), output}}));
}
