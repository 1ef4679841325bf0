#include "core/mount_logs.h"

#include "core/app_paths.h"
#include "core/rc_credentials.h"
#include "core/rclone_secrets.h"
#include "core/target_settings.h"

#include <QDir>
#include <QFile>

#include <utility>

namespace {
const QString log_prefix = QStringLiteral("rclone-mount-");
const QString log_suffix = QStringLiteral(".log");

QString folder_or_app_data(const QString& folder) {
    return folder.isEmpty() ? get_app_data_dir() : folder;
}
} // namespace

QString rclone_stderr_file(const QString& letter, const QString& folder) {
    QString tag = letter;
    tag.remove(QLatin1Char(':'));
    return QDir(folder_or_app_data(folder)).filePath(log_prefix + tag + log_suffix);
}

void trim_rclone_stderr_files(const QStringList& letters, qint64 limit) {
    try {
        const QString folder = get_app_data_dir();
        for (const QString& letter : letters) {
            QFile file(rclone_stderr_file(letter, folder));
            if (file.size() > limit)
                file.resize(0);
        }
    } catch (...) {
    }
}

void mask_log_file(const QString& path, const QStringList& secrets) {
    try {
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            return;
        // One character per byte, so that the spans are offsets into the file.
        QStringList byte_secrets;
        for (const QString& secret : secrets)
            byte_secrets << QString::fromLatin1(secret.toUtf8());
        // Line by line: a log of an earlier run may be large, and no secret and no logged
        // value spans a line break (rclone quotes one inside a value).
        QList<std::pair<qint64, qsizetype>> spans;
        qint64 at = 0;
        for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
            for (const auto& [start, length] :
                 rclone_secret_spans(QString::fromLatin1(line), byte_secrets))
                spans.append({at + start, length});
            at += line.size();
        }
        for (const auto& [start, length] : std::as_const(spans))
            if (file.seek(start))
                file.write(QByteArray(length, '*'));
    } catch (...) {
    }
}

void mask_mount_logs(const QStringList& secrets, const QString& folder) {
    try {
        const QDir dir(folder_or_app_data(folder));
        // Links are left alone: whatever they lead to was not written by a mount.
        for (const QString& name :
             dir.entryList({log_prefix + u'*' + log_suffix}, QDir::Files | QDir::NoSymLinks))
            mask_log_file(dir.filePath(name), secrets);
    } catch (...) {
    }
}

QStringList mount_log_secrets(const IniConfig& cfg, const QString& folder) {
    QStringList secrets;
    try {
        secrets << existing_rc_password(folder);
        for (const QString& name : target_names(cfg)) {
            try {
                // rclone gets the trimmed value (sftp_pass_for_rclone).
                const QString stored =
                    TargetSection(cfg, name).stored(target_key::pass).value_or(QString()).trimmed();
                secrets << password_forms(stored, false);
            } catch (...) {
            }
        }
    } catch (...) {
    }
    secrets.removeAll(QString());
    secrets.removeDuplicates();
    return secrets;
}
