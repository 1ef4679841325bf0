#pragma once
// Where the program keeps its files, and the one configuration file.

#include "core/ini_config.h"

#include <QString>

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

// Writes `bytes` to `path` atomically, owner-only; throws AppError("OSError") on failure.
void write_file_atomically(const QString& path, const QByteArray& bytes);
