#pragma once
// A private program folder and application-data base for one test, installed as the
// platform layer, with the program-wide values fixed from them.

#include "platform/platform.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

class AppFolders : public platform::Layer {
public:
    AppFolders();
    ~AppFolders() override;
    AppFolders(const AppFolders&) = delete;
    AppFolders& operator=(const AppFolders&) = delete;

    QString program_dir() const override;
    QString app_data_base() const override;

    // Fixes the program-wide values again (folders, config.ini location, translator).
    void fix() const;
    bool ok() const { return root.isValid(); }

    // lang/<code>.json in the program folder: the object, or raw bytes.
    void write_language(const QString& code, const QJsonObject& texts) const;
    void write_language_bytes(const QString& code, const QByteArray& bytes) const;
    void remove_language(const QString& code) const;

    QString data_dir() const;      // <base>/Dunmere
    QString config_file() const;   // config.ini in the application-data folder
    QString settings_file() const; // settings.json there
    // settings.json choosing the window's language `code`, and nothing else.
    void write_language_setting(const QString& code) const;

    static void write_file(const QString& path, const QByteArray& bytes);
    static QByteArray read_file(const QString& path);

    // A config.ini with only `general`, rclone_path pointing at `rclone`.
    static QByteArray general_only(const QString& rclone = QStringLiteral("/usr/bin/rclone"));

private:
    QTemporaryDir root;
};
