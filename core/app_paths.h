#pragma once
// Where the program keeps its files, and the one configuration file.

#include "core/ini_config.h"

#include <QByteArray>
#include <QFileDevice>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

QString get_app_data_dir();
QString resource_path(const QString& relative_path);

// Inputs of the configuration file's location, injectable for tests.
struct IniLocation {
    QString base_dir;
    QString app_data_dir;
    QString developer_dir; // empty: this build has none
};
QString _resolve_ini_path(const IniLocation& where);
QString _resolve_ini_path(); // with the program-wide folders and the build's developer folder

// The first-start document.
IniConfig default_ini();
void ensure_default_ini(const QString& path);
IniConfig load_ini(const QString& path);
// Atomic: a failed save leaves the previous file whole. Throws AppError.
void save_ini(const QString& path, const IniConfig& cfg);
bool is_store_build();

// Writes `bytes` to `path` atomically with `permissions` (owner-only read and write unless
// given): the file is replaced only once every byte is written, so any write error (a full
// disk) leaves the previous file whole. Throws AppError("OSError") naming the file and why.
void write_file_atomically(const QString& path, const QByteArray& bytes,
                           QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                                  QFileDevice::WriteOwner);
// The same for several files, all or none: every file is written out before the first is
// replaced, and when replacing a later one fails, those already replaced get their previous
// bytes back (or are removed again when they did not exist). Replaced in the order given.
void write_files_atomically(const QList<QPair<QString, QByteArray>>& files,
                            QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                                   QFileDevice::WriteOwner);
// The file's bytes, or nothing when there is no such file. Throws AppError when it cannot be read.
std::optional<QByteArray> read_if_present(const QString& path);

// Once this is the only instance: the application-data folder, config.ini and settings.json
// of the user that others may use are made private, and the leftovers of interrupted saves
// beside them ("config.ini.XXXXXX", each a full copy with the passwords) are removed. Never
// throws.
void secure_app_data_files();
