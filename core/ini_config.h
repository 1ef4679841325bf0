#pragma once
// The configuration file's INI dialect: ordered sections and keys, lower-case keys, a DEFAULT
// section whose keys every section sees, %-expansion on read ("%%", %(name)s) and strict
// rejection of duplicates, lone "%" and bad lines. Reading and look-ups are linear in the size
// of the file, so a hostile file cannot hold the window back.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

using IniItems = QList<QPair<QString, QString>>;

class IniConfig {
public:
    static constexpr auto default_section = "DEFAULT";
    // One value's expansion fails once its result would pass this many characters: references
    // that each name the next several times grow exponentially, and no real value comes near.
    static constexpr qsizetype max_expanded_size = 64 * 1024;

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
    // Expands every value each section sees, as reads of them would; throws the first error,
    // or when the work would pass `check_budget` (characters scanned or copied, look-ups).
    void check_every_value() const;
    static constexpr qint64 check_budget = 256LL * 1024 * 1024;
    // Throws when the section is missing or the value holds a lone "%" or a CR.
    void set(const QString& section, const QString& key, const QString& value);
    bool remove_option(const QString& section, const QString& key);
    // The section's own keys with their stored text, in order (no DEFAULT keys).
    IniItems raw_items(const QString& section) const;

    static bool parse_boolean(const QString& word, bool* ok);

private:
    struct Section {
        QString name;
        IniItems items;
        // Lower-case key -> index in items; built only for sections large enough to need it.
        QHash<QString, qsizetype> positions;
        static constexpr qsizetype indexed_from = 8;

        qsizetype index_of(const QString& lower_key) const; // -1 when absent
        const QString* value_of(const QString& lower_key) const;
        // The value of the key, appended with an empty value when absent.
        QString& value_for(const QString& lower_key);
        void reindex();
    };
    class Reader;
    class Expander;

    const Section* find(const QString& section) const;
    Section* find(const QString& section);
    Section& append_section(const QString& section);
    void reindex_sections();
    const QString* lookup_raw(const Section& s, const QString& lower_key) const;
    static void check_settable(const QString& value);

    Section defaults_{QString::fromLatin1(default_section), {}, {}};
    QList<Section> sections_;
    QHash<QString, qsizetype> section_positions_; // name -> index in sections_
};
