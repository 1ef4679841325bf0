#pragma once
// The settings of one target in config.ini: the section that holds them, the names of their
// keys and what a key means when the section lacks it.

#include "core/ini_config.h"

#include <QString>
#include <QStringList>
#include <optional>

// Keys of a target section. `name` is not stored in the section (the section name carries
// it); the records built from a section have it.
namespace target_key {
inline const QString name = QStringLiteral("name");
inline const QString letter = QStringLiteral("letter");
inline const QString type = QStringLiteral("type");
inline const QString host = QStringLiteral("host");
inline const QString port = QStringLiteral("port");
inline const QString user = QStringLiteral("user");
inline const QString path = QStringLiteral("path");
inline const QString key_file = QStringLiteral("key_file");
inline const QString pass = QStringLiteral("pass");
inline const QString remote_name = QStringLiteral("remote_name");
inline const QString auto_refresh = QStringLiteral("auto_refresh");
} // namespace target_key

// The words of `type`, compared after lower-casing the stored text.
inline const QString sftp_type = QStringLiteral("sftp");
inline const QString dropbox_type = QStringLiteral("dropbox");

// What a target has for `key` when its section lacks it: "sftp" for type, "22" for port,
// "root" for user, "/" for path, "" for every other key.
QString target_default(const QString& key);

inline const QString target_prefix = QStringLiteral("target:");

// "target:" followed by the name exactly as given.
QString target_section_name(const QString& name);
// The name of the target that `section` holds, or nothing when it is no target section
// ("target:" is case-sensitive).
std::optional<QString> target_name_of_section(const QString& section);
// The names of the target sections, in file order.
QStringList target_names(const IniConfig& cfg);

// One target's section read key by key: each read expands only its own value, so a value
// that cannot be read fails only the reads of that key. A missing section reads as empty.
class TargetSection {
public:
    TargetSection(const IniConfig& cfg, const QString& name)
        : cfg_(&cfg), section_(target_section_name(name)) {}

    const QString& section() const { return section_; }
    bool exists() const;
    // The expanded value, or nothing when the section lacks the key.
    std::optional<QString> stored(const QString& key) const;
    // The expanded value, or the key's target default.
    QString value(const QString& key) const;
    // The letter cleaned with normalize_drive_letter; "" when unset.
    QString letter() const;
    // The stored text, not case-folded; "sftp" when absent.
    QString type() const { return value(target_key::type); }
    // Throws AppError on a word that is no boolean; false when absent.
    bool auto_refresh() const;

private:
    const IniConfig* cfg_;
    QString section_;
};

// A copy of one target section with its defaults applied.
struct TargetRecord {
    QString name;
    QString letter; // normalised; "" when unset
    QString type;   // stored text, not case-folded; "sftp" when absent
    QString host;
    QString port; // text
    QString user;
    QString path;
    QString key_file;
    QString pass; // obscured, as stored
    QString remote_name;
    bool auto_refresh = false;
};

// Reads the section of `name` as it is now; a missing section gives the defaults.
// Throws AppError on a bad auto_refresh word or a value the INI reader rejects.
TargetRecord read_target(const IniConfig& cfg, const QString& name);
