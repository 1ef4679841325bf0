#include "core/ini_config.h"

#include "core/errors.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace {

const QString kDefault = QString::fromLatin1(IniConfig::default_section);

// Whole lines: CR LF, LF or CR end a line.
QStringList split_lines(const QString& text) {
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines << current;
            current.clear();
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

qsizetype indent_of(const QString& line) {
    for (qsizetype i = 0; i < line.size(); ++i)
        if (!line.at(i).isSpace())
            return i;
    return 0;
}

const QRegularExpression& reference_re() {
    static const QRegularExpression re(QStringLiteral("%\\(([^)]+)\\)s"));
    return re;
}

} // namespace

bool IniConfig::parse_boolean(const QString& word, bool* ok) {
    const QString w = word.toLower();
    *ok = true;
    if (w == u"1" || w == u"yes" || w == u"true" || w == u"on")
        return true;
    if (w == u"0" || w == u"no" || w == u"false" || w == u"off")
        return false;
    *ok = false;
    return false;
}

void IniConfig::read_bytes(const QByteArray& bytes, const QString& source) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AppError(QStringLiteral("UnicodeDecodeError"),
                       QStringLiteral("'%1' is not valid UTF-8 text").arg(source));

    // Sections and values are addressed by index: the lists grow while reading.
    constexpr int kNone = -2, kDefaults = -1;
    int cursect = kNone;
    QString sectname;
    QString optname;
    QSet<QString> sections_added;
    QSet<QString> options_added;
    qsizetype indent_level = 0;
    // Only line numbers: a broken line may be a password that lost its key.
    QStringList bad_lines;
    struct Pending {
        int section;
        qsizetype index;
        QStringList parts;
    };
    QList<Pending> pending;
    qsizetype value = -1;
    auto items_of = [this](int section) -> IniItems& {
        return section == kDefaults ? defaults_ : sections_[section].items;
    };

    const QStringList lines = split_lines(text);
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString& line = lines.at(n);
        const QString stripped = line.trimmed();
        const int lineno = static_cast<int>(n + 1);
        if (stripped.startsWith(u'#') || stripped.startsWith(u';'))
            continue;
        if (stripped.isEmpty()) {
            if (cursect != kNone && !optname.isEmpty() && value >= 0)
                pending[value].parts << QString();
            continue;
        }
        const qsizetype cur_indent = indent_of(line);
        if (cursect != kNone && !optname.isEmpty() && value >= 0 && cur_indent > indent_level) {
            pending[value].parts << stripped;
            continue;
        }
        indent_level = cur_indent;
        const qsizetype close = stripped.lastIndexOf(u']');
        if (stripped.startsWith(u'[') && close > 1) {
            const QString name = stripped.mid(1, close - 1);
            if (name == kDefault) {
                cursect = kDefaults;
            } else {
                if (sections_added.contains(name) || has_section(name))
                    throw AppError(QStringLiteral("DuplicateSectionError"),
                                   QStringLiteral("While reading from '%1' [line %2]: section '%3' already exists")
                                       .arg(source).arg(lineno).arg(name));
                sections_.append(Section{name, {}});
                cursect = static_cast<int>(sections_.size() - 1);
            }
            sections_added.insert(name);
            sectname = name;
            optname.clear();
            value = -1;
            continue;
        }
        if (cursect == kNone)
            throw AppError(QStringLiteral("MissingSectionHeaderError"),
                           QStringLiteral("File contains no section headers.\nfile: '%1', line: %2")
                               .arg(source).arg(lineno));
        qsizetype delim = -1;
        for (qsizetype i = 0; i < stripped.size(); ++i) {
            if (stripped.at(i) == u'=' || stripped.at(i) == u':') {
                delim = i;
                break;
            }
        }
        if (delim < 0) {
            bad_lines << QStringLiteral("\t[line %1]").arg(lineno);
            continue;
        }
        const QString key = stripped.left(delim).trimmed().toLower();
        const QString id = sectname + QChar(0) + key;
        if (options_added.contains(id))
            throw AppError(QStringLiteral("DuplicateOptionError"),
                           QStringLiteral("While reading from '%1' [line %2]: option '%3' in section '%4' already exists")
                               .arg(source).arg(lineno).arg(key, sectname));
        options_added.insert(id);
        if (key.isEmpty()) {
            // Still a key line: the lines indented below it are its value, not another key's.
            bad_lines << QStringLiteral("\t[line %1]").arg(lineno);
            optname.clear();
            value = -1;
            continue;
        }
        optname = key;
        IniItems& items = items_of(cursect);
        qsizetype index = -1;
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items.at(i).first == key)
                index = i;
        if (index < 0) {
            items.append({key, QString()});
            index = items.size() - 1;
        }
        pending.append(Pending{cursect, index, {stripped.mid(delim + 1).trimmed()}});
        value = pending.size() - 1;
    }
    for (const Pending& p : pending) {
        QStringList parts = p.parts;
        while (parts.size() > 1 && parts.last().isEmpty())
            parts.removeLast();
        items_of(p.section)[p.index].second = parts.join(u'\n');
    }
    if (!bad_lines.isEmpty())
        throw AppError(QStringLiteral("ParsingError"),
                       QStringLiteral("Source contains parsing errors: '%1'\n%2")
                           .arg(source, bad_lines.join(u'\n')));
}

QByteArray IniConfig::write() const {
    QString out;
    auto write_section = [&out](const QString& name, const IniItems& items) {
        out += u'[' + name + QStringLiteral("]\r\n");
        for (const auto& [key, val] : items) {
            QString v = val;
            v.replace(u'\n', QStringLiteral("\r\n\t"));
            out += key + QStringLiteral(" = ") + v + QStringLiteral("\r\n");
        }
        out += QStringLiteral("\r\n");
    };
    if (!defaults_.isEmpty())
        write_section(kDefault, defaults_);
    for (const Section& s : sections_)
        write_section(s.name, s.items);
    return out.toUtf8();
}

const IniConfig::Section* IniConfig::find(const QString& section) const {
    for (const Section& s : sections_)
        if (s.name == section)
            return &s;
    return nullptr;
}

IniConfig::Section* IniConfig::find(const QString& section) {
    for (Section& s : sections_)
        if (s.name == section)
            return &s;
    return nullptr;
}

QStringList IniConfig::sections() const {
    QStringList names;
    for (const Section& s : sections_)
        names << s.name;
    return names;
}

bool IniConfig::has_section(const QString& section) const { return find(section) != nullptr; }

void IniConfig::add_section(const QString& section) {
    if (section == kDefault)
        throw AppError(QStringLiteral("ValueError"), QStringLiteral("Invalid section name: '%1'").arg(section));
    if (has_section(section))
        throw AppError(QStringLiteral("DuplicateSectionError"),
                       QStringLiteral("Section '%1' already exists").arg(section));
    sections_.append(Section{section, {}});
}

bool IniConfig::remove_section(const QString& section) {
    for (qsizetype i = 0; i < sections_.size(); ++i) {
        if (sections_.at(i).name == section) {
            sections_.removeAt(i);
            return true;
        }
    }
    return false;
}

void IniConfig::replace_section(const QString& section, const IniItems& items) {
    for (const auto& item : items)
        check_settable(item.second);
    Section* s = find(section);
    if (!s) {
        add_section(section);
        s = find(section);
    }
    s->items.clear();
    for (const auto& [key, val] : items) {
        const QString k = key.toLower();
        bool replaced = false;
        for (auto& existing : s->items) {
            if (existing.first == k) {
                existing.second = val;
                replaced = true;
            }
        }
        if (!replaced)
            s->items.append({k, val});
    }
}

void IniConfig::set_section_order(const QStringList& order) {
    QList<Section> reordered;
    for (const QString& name : order) {
        const Section* s = find(name);
        if (!s)
            throw AppError(QStringLiteral("NoSectionError"), QStringLiteral("No section: '%1'").arg(name));
        reordered.append(*s);
    }
    if (reordered.size() != sections_.size() || QSet<QString>(order.begin(), order.end()).size() != order.size())
        throw AppError(QStringLiteral("ValueError"), QStringLiteral("Section order must name every section once"));
    sections_ = reordered;
}

std::optional<QString> IniConfig::lookup_raw(const Section& s, const QString& lower_key) const {
    for (const auto& [key, val] : s.items)
        if (key == lower_key)
            return val;
    for (const auto& [key, val] : defaults_)
        if (key == lower_key)
            return val;
    return std::nullopt;
}

bool IniConfig::has_option(const QString& section, const QString& key) const {
    const Section* s = find(section);
    return s && lookup_raw(*s, key.toLower()).has_value();
}

QStringList IniConfig::options(const QString& section) const {
    const Section* s = find(section);
    if (!s)
        throw AppError(QStringLiteral("NoSectionError"), QStringLiteral("No section: '%1'").arg(section));
    QStringList keys;
    for (const auto& item : s->items)
        keys << item.first;
    for (const auto& item : defaults_)
        if (!keys.contains(item.first))
            keys << item.first;
    return keys;
}

std::optional<QString> IniConfig::get_raw(const QString& section, const QString& key) const {
    const Section* s = find(section);
    if (!s)
        return std::nullopt;
    return lookup_raw(*s, key.toLower());
}

IniItems IniConfig::raw_items(const QString& section) const {
    const Section* s = find(section);
    return s ? s->items : IniItems{};
}

void IniConfig::interpolate(const Section& s, const QString& option, QString& out, const QString& rest_in,
                            int depth) const {
    if (depth > 10)
        throw AppError(QStringLiteral("InterpolationDepthError"),
                       QStringLiteral("Recursion limit exceeded in value substitution: option '%1' in section '%2'")
                           .arg(option, s.name));
    QString rest = rest_in;
    while (!rest.isEmpty()) {
        const qsizetype p = rest.indexOf(u'%');
        if (p < 0) {
            out += rest;
            return;
        }
        out += rest.left(p);
        rest = rest.mid(p);
        const QChar c = rest.size() > 1 ? rest.at(1) : QChar();
        if (c == u'%') {
            out += u'%';
            rest = rest.mid(2);
        } else if (c == u'(') {
            const auto m = reference_re().match(rest, 0, QRegularExpression::NormalMatch,
                                                QRegularExpression::AnchorAtOffsetMatchOption);
            if (!m.hasMatch())
                throw AppError(QStringLiteral("InterpolationSyntaxError"),
                               QStringLiteral("Bad interpolation variable reference in option '%1' of section '%2'")
                                   .arg(option, s.name));
            const QString var = m.captured(1).toLower();
            rest = rest.mid(m.capturedEnd());
            const auto v = lookup_raw(s, var);
            if (!v)
                throw AppError(QStringLiteral("InterpolationMissingOptionError"),
                               QStringLiteral("Bad value substitution: option '%1' in section '%2' refers to missing key '%3'")
                                   .arg(option, s.name, var));
            if (v->contains(u'%'))
                interpolate(s, option, out, *v, depth + 1);
            else
                out += *v;
        } else {
            throw AppError(QStringLiteral("InterpolationSyntaxError"),
                           QStringLiteral("'%' must be followed by '%' or '(' in option '%1' of section '%2'")
                               .arg(option, s.name));
        }
    }
}

QString IniConfig::get(const QString& section, const QString& key) const {
    const Section* s = find(section);
    if (!s)
        throw AppError(QStringLiteral("NoSectionError"), QStringLiteral("No section: '%1'").arg(section));
    const QString k = key.toLower();
    const auto raw = lookup_raw(*s, k);
    if (!raw)
        throw AppError(QStringLiteral("NoOptionError"),
                       QStringLiteral("No option '%1' in section: '%2'").arg(k, section));
    QString out;
    interpolate(*s, k, out, *raw, 1);
    return out;
}

QString IniConfig::get(const QString& section, const QString& key, const QString& fallback) const {
    const Section* s = find(section);
    if (!s || !lookup_raw(*s, key.toLower()))
        return fallback;
    return get(section, key);
}

bool IniConfig::get_boolean(const QString& section, const QString& key, bool fallback) const {
    if (!has_option(section, key))
        return fallback;
    const QString word = get(section, key);
    bool ok = false;
    const bool result = parse_boolean(word, &ok);
    if (!ok)
        throw AppError(QStringLiteral("ValueError"), QStringLiteral("Not a boolean: %1").arg(word));
    return result;
}

void IniConfig::check_settable(const QString& value) {
    QString tmp = value;
    tmp.replace(QStringLiteral("%%"), QString());
    tmp.replace(reference_re(), QString());
    if (tmp.contains(u'%'))
        throw AppError(QStringLiteral("ValueError"),
                       QStringLiteral("invalid interpolation syntax at position %1").arg(tmp.indexOf(u'%')));
}

void IniConfig::set(const QString& section, const QString& key, const QString& value) {
    check_settable(value);
    IniItems* items = nullptr;
    if (section == kDefault) {
        items = &defaults_;
    } else {
        Section* s = find(section);
        if (!s)
            throw AppError(QStringLiteral("NoSectionError"), QStringLiteral("No section: '%1'").arg(section));
        items = &s->items;
    }
    const QString k = key.toLower();
    for (auto& item : *items) {
        if (item.first == k) {
            item.second = value;
            return;
        }
    }
    items->append({k, value});
}

bool IniConfig::remove_option(const QString& section, const QString& key) {
    Section* s = find(section);
    if (!s)
        throw AppError(QStringLiteral("NoSectionError"), QStringLiteral("No section: '%1'").arg(section));
    const QString k = key.toLower();
    for (qsizetype i = 0; i < s->items.size(); ++i) {
        if (s->items.at(i).first == k) {
            s->items.removeAt(i);
            return true;
        }
    }
    return false;
}
