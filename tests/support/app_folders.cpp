#include "support/app_folders.h"

#include "core/program_values.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

AppFolders::AppFolders() {
    QDir(root.path()).mkpath(QStringLiteral("program/lang"));
    QDir(root.path()).mkpath(QStringLiteral("config"));
    platform::set_layer(this);
    fix();
}

AppFolders::~AppFolders() {
    platform::set_layer(nullptr);
}

QString AppFolders::program_dir() const {
    return root.filePath(QStringLiteral("program"));
}
QString AppFolders::app_data_base() const {
    return root.filePath(QStringLiteral("config"));
}

void AppFolders::fix() const {
    fix_program_values();
}

void AppFolders::write_language(const QString& code, const QJsonObject& texts) const {
    write_language_bytes(code, QJsonDocument(texts).toJson());
}

void AppFolders::write_language_bytes(const QString& code, const QByteArray& bytes) const {
    write_file(program_dir() + QStringLiteral("/lang/") + code + QStringLiteral(".json"), bytes);
}

void AppFolders::remove_language(const QString& code) const {
    QFile::remove(program_dir() + QStringLiteral("/lang/") + code + QStringLiteral(".json"));
}

QString AppFolders::data_dir() const {
    return app_data_base() + QStringLiteral("/Dunmere");
}
QString AppFolders::config_file() const {
    return data_dir() + QStringLiteral("/config.ini");
}
QString AppFolders::settings_file() const {
    return data_dir() + QStringLiteral("/settings.json");
}
void AppFolders::write_language_setting(const QString& code) const {
    write_file(settings_file(), "{\"language\": \"" + code.toUtf8() + "\"}\n");
}

// Creates no parent folders. If the file can't be opened, nothing is written and the caller isn't
// told.
void AppFolders::write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// A missing file and an empty one give the same empty result.
QByteArray AppFolders::read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray AppFolders::general_only(const QString& rclone) {
    return "[general]\r\nrclone_path = " + rclone.toUtf8() +
           "\r\nvfs_cache_mode = writes\r\nbuffer_size = 32M\r\n\r\n";
}
