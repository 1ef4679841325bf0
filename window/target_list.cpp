#include "window/target_list.h"

#include "core/drive_letters.h"

QStringList target_names(const IniConfig& cfg) {
    QStringList names;
    for (const QString& section : cfg.sections())
        if (section.startsWith(target_prefix, Qt::CaseSensitive))
            names.append(section.mid(target_prefix.size()));
    return names;
}

TargetRecord read_target(const IniConfig& cfg, const QString& name) {
    const QString section = target_prefix + name;
    const auto value = [&](const char* key, const QString& fallback) {
        return cfg.get(section, QString::fromLatin1(key), fallback);
    };
    TargetRecord r;
    r.name = name;
    r.letter = normalize_drive_letter(value("letter", QString()));
    r.type = value("type", QStringLiteral("sftp"));
    r.host = value("host", QString());
    r.port = value("port", QStringLiteral("22"));
    r.user = value("user", QStringLiteral("root"));
    r.path = value("path", QStringLiteral("/"));
    r.key_file = value("key_file", QString());
    r.pass = value("pass", QString());
    r.remote_name = value("remote_name", QString());
    r.auto_refresh = cfg.get_boolean(section, QStringLiteral("auto_refresh"), false);
    return r;
}

QList<TargetPair> TargetList::collect() const {
    QList<TargetPair> pairs;
    for (TargetPair pair : *this)
        pairs.append(std::move(pair));
    return pairs;
}
