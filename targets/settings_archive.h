#pragma once
// The zip archive of the settings: "config.ini" and "settings.json" at its root.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

inline constexpr const char* config_entry_name = "config.ini";
inline constexpr const char* settings_entry_name = "settings.json";
// Both files are a few kilobytes; anything near this is no settings file.
inline constexpr qint64 max_settings_entry_size = 4 * 1024 * 1024;

// The archive's bytes with one deflated entry per (entry name, content), in that order.
// Throws AppError.
QByteArray build_settings_archive(const QList<QPair<QString, QByteArray>>& entries);

struct SettingsArchive {
    std::optional<QByteArray> config_ini;
    std::optional<QByteArray> settings_json;
};

// The two entries of the archive at `path`, looked up by their exact names at the root;
// every other entry is passed over. Throws AppError when the file is no readable zip archive,
// holds any entry name twice, or an entry is too large or damaged.
SettingsArchive read_settings_archive(const QString& path);
