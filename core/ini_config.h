#pragma once
// The configuration file's INI dialect: ordered sections and keys, lower-case keys, a DEFAULT
// section whose keys every section sees, %-expansion on read ("%%", %(name)s) and strict
// rejection of duplicates, lone "%" and bad lines.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

using IniItems = QList<QPair<QString, QString>>;

class IniConfig {
public:
    static constexpr auto default_section = "DEFAULT";

    // Reads UTF-8 text; `source` names the file in error messages. Throws AppError.
    void read_bytes(const QByteArray& bytes, const QString& source);
    // The whole document in the writer's layout (CR LF line ends, no byte-order mark).
    QByteArray write() const;

    QStringList sections() const; // in order, without DEFAULT
    bool has_section(const QString& section) const;
    void add_section(const QString& section);    // appended; throws when it exists
    bool remove_section(const QString& section); // false when absent
    // Empties a section (created at the end when absent) and fills it in the given order.
    void replace_section(const QString& section, const IniItems& items);
    // Reorders sections; `order` must name every section exactly once.
    void set_section_order(const QStringList& order);

    bool has_option(const QString& section, const QString& key) const;
    // Keys of the section followed by DEFAULT keys it does not override.
    QStringList options(const QString& section) const;
    // Expanded value; throws when the section or key is missing or expansion fails.
    QString get(const QString& section, const QString& key) const;
    // Expanded value, or `fallback` when the section or key is missing.
    QString get(const QString& section, const QString& key, const QString& fallback) const;
    // Stored text without expansion, or nothing when missing.
    std::optional<QString> get_raw(const QString& section, const QString& key) const;
    bool get_boolean(const QString& section, const QString& key, bool fallback) const;
    // Throws when the section is missing or the value holds a lone "%".
    void set(const QString& section, const QString& key, const QString& value);
    bool remove_option(const QString& section, const QString& key);
    // The section's own keys with their stored text, in order (no DEFAULT keys).
    IniItems raw_items(const QString& section) const;

    static bool parse_boolean(const QString& word, bool* ok);

private:
    struct Section {
        QString name;
        IniItems items;
    };
    const Section* find(const QString& section) const;
    Section* find(const QString& section);
    std::optional<QString> lookup_raw(const Section& s, const QString& lower_key) const;
    void interpolate(const Section& s, const QString& option, QString& out, const QString& rest,
                     int depth) const;
    static void check_settable(const QString& value);

    IniItems defaults_;
    QList<Section> sections_;
};
