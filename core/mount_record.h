#pragma once
#include "core/target_settings.h"

#include <QMap>
#include <QString>
#include <QStringList>

using SettingsMap = QMap<QString, QString>;

// What one mount attempt receives: the target section's keys plus `name`, the resolved
// `letter` and, when one was typed for this mount, `pass`.
struct MountRecord {
    SettingsMap values;
    // The key's value, or its target default when the record lacks it.
    QString value(const QString& key) const { return values.value(key, target_default(key)); }
    // `pass` was typed for this mount and is plain text; a stored one is already obscured.
    bool pass_typed = false;
};

// An rclone command line and what the child's environment needs in addition (secrets
// never travel on a command line: every local user can read those).
struct RcloneCommand {
    QStringList args;
    SettingsMap env;
};
