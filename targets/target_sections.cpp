/*
 * Applies the target editor's records to the sections of an IniConfig. Display names pass through
 * target_section_name before any lookup, so the checks for taken and missing sections test the
 * very name that is written later. Adding and deleting change the caller's object; replacing and
 * duplicating build their result in a copy, so an exception leaves the input as it was. Existing
 * entries travel as raw text, because read values would lose their escapes and references.
 */
#include "targets/target_sections.h"

#include "core/errors.h"

namespace {

AppError missing_section(const QString& section) {
    return AppError(QStringLiteral("NoSectionError"), QStringLiteral("No section: '%1'").arg(section));
}

AppError section_taken(const QString& section) {
    return AppError(QStringLiteral("DuplicateSectionError"),
                    QStringLiteral("Section '%1' already exists").arg(section));
}

// The stored text that reads as `value`: a key whose read value the editor showed and the
// user left as it was keeps its stored form, so "%%" and %(key)s references survive an edit.
QString stored_text_for(const IniConfig& cfg, const QString& section, const QString& key,
                        const QString& value) {
    // With a%%b stored and a%b handed in, the read value matches and a%%b is returned. A changed
    // value, or a key the section lacks, comes back as handed in.
    for (const auto& [k, raw] : cfg.raw_items(section)) {
        if (k != key)
            continue;
        try {
            if (cfg.get(section, key) == value)
                return raw;
        } catch (const AppError&) {
            // A stored value that cannot be read is replaced by what the editor brings.
        }
        break;
    }
    return value;
}

} // namespace

// An absent key and a key without a value both give nullopt; an empty text is a value and is
// returned.
std::optional<QString> record_value(const EditorRecord& record, const QString& key) {
    for (const auto& [k, v] : record)
        if (k == key)
            return v;
    return std::nullopt;
}

// The name is left out because it goes into the section header. An empty text still makes a pair.
IniItems stored_pairs(const EditorRecord& record) {
    IniItems pairs;
    for (const auto& [key, value] : record)
        if (key != target_key::name && value)
            pairs.append({key, *value});
    return pairs;
}

void add_target_section(IniConfig& cfg, const EditorRecord& record) {
    const QString section =
        target_section_name(record_value(record, target_key::name).value_or(QString()));
    if (cfg.has_section(section))
        throw section_taken(section);
    // replace_section checks every value before it creates the section.
    cfg.replace_section(section, stored_pairs(record));
}

IniConfig replace_target_section(const IniConfig& cfg, const QString& old_name,
                                 const EditorRecord& record) {
    const QString old_section = target_section_name(old_name);
    const QString new_section =
        target_section_name(record_value(record, target_key::name).value_or(QString()));
    if (!cfg.has_section(old_section))
        throw missing_section(old_section);
    if (new_section != old_section && cfg.has_section(new_section))
        throw section_taken(new_section);

    // Starting from the old pairs keeps the keys that the record lacks or brings without a value.
    IniItems merged = cfg.raw_items(old_section);
    for (const auto& [key, value] : stored_pairs(record)) {
        const QString k = key.toLower();
        // Looked up under the old section name, since after a rename cfg has no section of the new
        // name.
        const QString text = stored_text_for(cfg, old_section, k, value);
        bool found = false;
        for (auto& item : merged) {
            if (item.first == k) {
                item.second = text;
                found = true;
            }
        }
        if (!found)
            merged.append({k, text});
    }

    IniConfig result = cfg;
    QStringList order = result.sections();
    // The position is taken before the old section is removed, which would lose it. Renaming a to
    // c in the order a, b gives c, b.
    order[order.indexOf(old_section)] = new_section;
    if (new_section != old_section)
        result.remove_section(old_section);
    result.replace_section(new_section, merged);
    result.set_section_order(order);
    return result;
}

QString copy_name_for(const IniConfig& cfg, const QString& name, const QString& copy_word) {
    const QString base = name + QStringLiteral(" (") + copy_word;
    QString candidate = base + u')';
    // Counting starts at 2 because the name without a number is the first copy: web (copy) is
    // tried, then web (copy 2).
    for (int n = 2; cfg.has_section(target_section_name(candidate)); ++n)
        candidate = base + u' ' + QString::number(n) + u')';
    return candidate;
}

IniConfig duplicate_target_section(const IniConfig& cfg, const QString& name,
                                   const QString& copy_name) {
    const QString source = target_section_name(name);
    const QString copy = target_section_name(copy_name);
    if (!cfg.has_section(source))
        throw missing_section(source);
    if (cfg.has_section(copy))
        throw section_taken(copy);
    IniConfig result = cfg;
    QStringList order = result.sections();
    order.insert(order.indexOf(source) + 1, copy);
    result.replace_section(copy, cfg.raw_items(source));
    result.set_section_order(order);
    return result;
}

void delete_target_sections(IniConfig& cfg, const QStringList& names) {
    for (const QString& name : names)
        cfg.remove_section(target_section_name(name));
}
