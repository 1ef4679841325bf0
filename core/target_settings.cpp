/*
 * Maps target names to INI sections and reads a target's settings with defaults filled in. The
 * prefix ties both directions together: it is added to form a section name, and stripped to
 * recognise a target. TargetSection keeps only a pointer to the configuration, which must outlive
 * it, so its reads follow later changes; read_target uses it to make an independent copy.
 */
#include "core/target_settings.h"

#include "core/drive_letters.h"

QString target_default(const QString& key) {
    if (key == target_key::type)
        return sftp_type;
    if (key == target_key::port)
        return QStringLiteral("22");
    if (key == target_key::user)
        return QStringLiteral("root");
    if (key == target_key::path)
        return QStringLiteral("/");
    return {};
}

QString target_section_name(const QString& name) {
    return target_prefix + name;
}

std::optional<QString> target_name_of_section(const QString& section) {
    if (!section.startsWith(target_prefix, Qt::CaseSensitive))
        return std::nullopt;
    // "target:nas" gives "nas"; a bare "target:" gives an empty name, which still counts as a
    // target.
    return section.mid(target_prefix.size());
}

QStringList target_names(const IniConfig& cfg) {
    QStringList names;
    for (const QString& section : cfg.sections())
        if (const auto name = target_name_of_section(section))
            names.append(*name);
    return names;
}

bool TargetSection::exists() const {
    return cfg_->has_section(section_);
}

// Keeps a missing key apart from a default: an absent port is nothing here but "22" from value().
std::optional<QString> TargetSection::stored(const QString& key) const {
    if (!cfg_->has_option(section_, key))
        return std::nullopt;
    return cfg_->get(section_, key);
}

QString TargetSection::value(const QString& key) const {
    return cfg_->get(section_, key, target_default(key));
}

QString TargetSection::letter() const {
    return normalize_drive_letter(value(target_key::letter));
}

bool TargetSection::auto_refresh() const {
    return cfg_->get_boolean(section_, target_key::auto_refresh, false);
}

TargetRecord read_target(const IniConfig& cfg, const QString& name) {
    // The record is built locally, so a read that throws leaves the caller without a half-filled
    // one.
    const TargetSection s(cfg, name);
    TargetRecord r;
    r.name = name;
    r.letter = s.letter();
    r.type = s.type();
    r.host = s.value(target_key::host);
    r.port = s.value(target_key::port);
    r.user = s.value(target_key::user);
    r.path = s.value(target_key::path);
    r.key_file = s.value(target_key::key_file);
    r.pass = s.value(target_key::pass);
    r.remote_name = s.value(target_key::remote_name);
    r.auto_refresh = s.auto_refresh();
    return r;
}
