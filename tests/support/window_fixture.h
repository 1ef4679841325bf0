#pragma once
// A private program folder (with its own lang/ catalogues) and application-data folder,
// installed as the platform layer and fixed as the program-wide values, so that a Main can
// be built in a test without touching the user's files.

#include "platform/platform.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

class WindowFixture : public platform::Layer {
public:
    // Catalogues by language code; written as lang/<code>.json in the program folder.
    explicit WindowFixture(const QMap<QString, QJsonObject>& catalogues = default_catalogues());
    ~WindowFixture() override;
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    QString program_dir() const override;
    QString app_data_base() const override;

    // config.ini in the application-data folder, read when the next Main is built.
    void write_config(const QByteArray& text) const;
    QString settings_file() const;
    bool ok() const { return root_.isValid(); }

    // Distinct German and English texts for the window's keys: every value ends in " [de]"
    // or " [en]", so a test sees at once which catalogue a text came from.
    static QMap<QString, QJsonObject> default_catalogues();
    static QJsonObject catalogue(const QString& code);

    // The general section of the first-start file, with rclone_path set to `rclone`.
    static QByteArray general_section(const QString& rclone = QStringLiteral("rclone"));

private:
    QTemporaryDir root_;
};
