#include "core/rc_credentials.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/program_values.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>

#include <array>

namespace {

QMutex secret_lock;

QString secret_folder(const QString& folder) {
    if (!folder.isEmpty())
        return folder;
    const QString fixed = program_values().app_data_dir;
    return fixed.isEmpty() ? get_app_data_dir() : fixed;
}

QString new_secret() {
    // Eight 32-bit words are 32 random bytes, which become 43 base64 characters without padding.
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words))
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString secret_path(const QString& folder) {
    return QDir(secret_folder(folder)).filePath(RC_SECRET_FILE);
}

// The secret kept at `path`; "" when there is none.
QString read_secret(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(4096)).trimmed();
}

} // namespace

QString rc_password(const QString& folder) {
    // The mount workers and the refresh workers ask at the same time; one of them makes it.
    const QMutexLocker guard(&secret_lock);
    const QString path = secret_path(folder);
    const QString stored = read_secret(path);
    if (!stored.isEmpty())
        return stored;
    const QString secret = new_secret();
    write_file_atomically(path, secret.toLatin1() + '\n');
    return secret;
}

QString existing_rc_password(const QString& folder) {
    const QMutexLocker guard(&secret_lock);
    return read_secret(secret_path(folder));
}

SettingsMap rc_credentials_env(const QString& folder) {
    return {{QStringLiteral("RCLONE_RC_USER"), RC_USER},
            {QStringLiteral("RCLONE_RC_PASS"), rc_password(folder)}};
}

QByteArray rc_basic_authorization(const QString& folder) {
    return "Basic " + (RC_USER + QLatin1Char(':') + rc_password(folder)).toUtf8().toBase64();
}
