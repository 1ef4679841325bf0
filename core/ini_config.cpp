/*
 * Reads INI text into ordered sections, answers look-ups with DEFAULT as the fallback, and writes
 * the stored text back. A Reader fills the sections line by line; an Expander resolves references
 * only when a value is asked for or checked, so what is stored stays unexpanded. Lists hold the
 * order, while hashes map names to list positions and must be rebuilt whenever an entry is removed
 * or moved. Errors are thrown as AppError, with a kind that tells them apart.
 */
#include "core/ini_config.h"

#include "core/errors.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace {

const QString kDefault = QString::fromLatin1(IniConfig::default_section);
// The value itself is level 1, so nine levels of nested references fit below it. Text without "%"
// needs no expansion and takes no level.
constexpr int kMaxDepth = 10;

// What Python's str.isspace counts as blank: Qt's white space plus the four information
// separators U+001C..U+001F.
bool is_blank(QChar c) {
    const char16_t u = c.unicode();
    return c.isSpace() || (u >= 0x1c && u <= 0x1f);
}

// The result is a view into the same text and lives no longer than it does. For blank text the
// first loop reaches the end and the result is empty.
QStringView strip(QStringView text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && is_blank(text.at(begin)))
        ++begin;
    while (end > begin && is_blank(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

// A wholly blank line would give 0, but read_line deals with such lines before it asks for the
// indent.
qsizetype indent_of(QStringView line) {
    for (qsizetype i = 0; i < line.size(); ++i)
        if (!is_blank(line.at(i)))
            return i;
    return 0;
}

// Whole lines of the text: CR LF, LF or CR end a line.
class LineCursor {
public:
    explicit LineCursor(QStringView text) : text_(text) {}
    // For "a\r\nb" the first line ends at 1, the position moves to 2 and then past the LF to 3, so
    // the pair counts as one line end. A final line end adds no empty line after it.
    bool next(QStringView& line) {
        if (pos_ >= text_.size())
            return false;
        qsizetype end = pos_;
        while (end < text_.size() && text_.at(end) != u'\r' && text_.at(end) != u'\n')
            ++end;
        line = text_.sliced(pos_, end - pos_);
        // May land one past the end when the last line has no line end, hence the >= test above.
        pos_ = end + 1;
        if (end < text_.size() && text_.at(end) == u'\r' && pos_ < text_.size() &&
            text_.at(pos_) == u'\n')
            ++pos_;
        return true;
    }

private:
    QStringView text_;
    qsizetype pos_ = 0;
};

// Compiled once, on first use. The capture is the name between the parentheses, in the case it was
// written in.
const QRegularExpression& reference_re() {
    static const QRegularExpression re(QStringLiteral("%\\(([^)]+)\\)s"));
    return re;
}

} // namespace

// The index is either empty or complete, so an empty one means scanning the list. The comparison
// is exact: callers must lower the key first.
qsizetype IniConfig::Section::index_of(const QString& lower_key) const {
    if (positions.isEmpty()) {
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items.at(i).first == lower_key)
                return i;
        return -1;
    }
    return positions.value(lower_key, -1);
}

const QString* IniConfig::Section::value_of(const QString& lower_key) const {
    const qsizetype i = index_of(lower_key);
    return i < 0 ? nullptr : &items.at(i).second;
}

// The reference points into the list and holds only until the list next changes. Up to eight keys
// are scanned; the ninth builds the index for all nine, and later ones are added to it singly.
QString& IniConfig::Section::value_for(const QString& lower_key) {
    if (const qsizetype i = index_of(lower_key); i >= 0)
        return items[i].second;
    items.append({lower_key, QString()});
    if (!positions.isEmpty())
        positions.insert(lower_key, items.size() - 1);
    else if (items.size() > indexed_from)
        reindex();
    return items.last().second;
}

// Needed after a removal, which shifts the positions behind it. A section that shrinks to eight
// keys is left without an index and is scanned again.
void IniConfig::Section::reindex() {
    positions.clear();
    if (items.size() > indexed_from)
        for (qsizetype i = 0; i < items.size(); ++i)
            positions.insert(items.at(i).first, i);
}

// One read of a file into the configuration, line by line. A key's value stays open for
// continuation lines until the next header or key line.
class IniConfig::Reader {
public:
    Reader(IniConfig& cfg, const QString& source) : cfg_(cfg), source_(source) {}

    // Bad lines are collected so that one error can name them all, and the good lines around them
    // are still stored. Other errors stop the reading at once.
    void read(QStringView text) {
        LineCursor lines(text);
        QStringView line;
        while (lines.next(line)) {
            ++line_number_;
            read_line(line);
        }
        // Only line numbers: a broken line may be a password that lost its key.
        if (!bad_lines_.isEmpty())
            throw AppError(QStringLiteral("ParsingError"),
                           QStringLiteral("Source contains parsing errors: '%1'\n%2")
                               .arg(source_, bad_lines_.join(u'\n')));
    }

private:
    // The order of the tests decides what a line is. Comments and blank lines come first, so they
    // neither end a value nor change the indent to compare with. Continuations come before
    // headers, so an indented "[x]" under a key is text of its value.
    void read_line(QStringView line) {
        const QStringView content = strip(line);
        if (content.startsWith(u'#') || content.startsWith(u';'))
            return;
        if (content.isEmpty()) {
            // Kept only if more of the value follows: trailing empty lines are dropped.
            if (value_)
                ++blank_lines_in_value_;
            return;
        }
        const qsizetype indent = indent_of(line);
        // Under a key at indent 0, a line at indent 2 continues the value. A line at the key's own
        // indent or less starts something new.
        if (value_ && indent > line_indent_) {
            continue_value(content);
            return;
        }
        line_indent_ = indent;
        // The last bracket closes the name, so "[a]b]" names "a]b" and text behind it is ignored.
        // "[]" has its bracket at 1 and is read as a key line instead.
        const qsizetype close = content.lastIndexOf(u']');
        if (content.startsWith(u'[') && close > 1) {
            open_section(content.sliced(1, close - 1).toString());
            return;
        }
        if (!section_)
            throw AppError(QStringLiteral("MissingSectionHeaderError"),
                           QStringLiteral("File contains no section headers.\nfile: '%1', line: %2")
                               .arg(source_)
                               .arg(line_number_));
        read_key_line(content);
    }

    // DEFAULT exists from the start, so it is a duplicate only when its header comes twice in one
    // read. Other names must also be new to the whole configuration, including earlier reads.
    void open_section(const QString& name) {
        if (sections_seen_.contains(name) || (name != kDefault && cfg_.has_section(name)))
            throw AppError(
                QStringLiteral("DuplicateSectionError"),
                QStringLiteral("While reading from '%1' [line %2]: section '%3' already exists")
                    .arg(source_)
                    .arg(line_number_)
                    .arg(name));
        sections_seen_.insert(name);
        section_ = name == kDefault ? &cfg_.defaults_ : &cfg_.append_section(name);
        // This is 0 for a new section. DEFAULT may already hold keys from before this read, and
        // those may be given new values.
        first_new_key_ = section_->items.size();
        empty_key_seen_ = false;
        // An indented line right below a header has no value to extend and is read as a key line.
        value_ = nullptr;
    }

    void read_key_line(QStringView content) {
        // The first "=" or ":" separates, whichever comes earlier: "a:b=c" is key "a" with value
        // "b=c".
        qsizetype delimiter = 0;
        while (delimiter < content.size() && content.at(delimiter) != u'=' &&
               content.at(delimiter) != u':')
            ++delimiter;
        // A bad line leaves the open value open, as the reference reading does.
        if (delimiter == content.size()) {
            note_bad_line();
            return;
        }
        const QString key = strip(content.first(delimiter)).toString().toLower();
        // Each section is read once, so the keys added since its header are its own.
        const bool seen =
            key.isEmpty() ? empty_key_seen_ : section_->index_of(key) >= first_new_key_;
        if (seen)
            throw AppError(
                QStringLiteral("DuplicateOptionError"),
                QStringLiteral(
                    "While reading from '%1' [line %2]: option '%3' in section '%4' already exists")
                    .arg(source_)
                    .arg(line_number_)
                    .arg(key, section_->name));
        if (key.isEmpty()) {
            empty_key_seen_ = true;
            // Still a key line: the lines indented below it are its value, not another key's.
            note_bad_line();
            value_ = nullptr;
            return;
        }
        // The value is stored at once and grows in place, so nothing is left to flush when the
        // text ends.
        value_ = &section_->value_for(key);
        *value_ = strip(content.sliced(delimiter + 1)).toString();
        blank_lines_in_value_ = 0;
    }

    // Each skipped blank line gives one line feed, and the new part one more: "a", a blank line
    // and "  b" become "a\n\nb". The indentation is not kept.
    void continue_value(QStringView part) {
        for (; blank_lines_in_value_ > 0; --blank_lines_in_value_)
            *value_ += u'\n';
        *value_ += u'\n';
        *value_ += part;
    }

    void note_bad_line() { bad_lines_ << QStringLiteral("\t[line %1]").arg(line_number_); }

    IniConfig& cfg_;
    // A reference, so the caller's string must outlive the reader.
    const QString& source_;
    int line_number_ = 0;
    // Both are taken right after the append that may move what they point at, and are
    // replaced before the next one.
    Section* section_ = nullptr; // none before the first header
    QString* value_ = nullptr;   // the value that continuation lines extend, if any
    qsizetype line_indent_ = 0;  // of the last line that was no continuation
    int blank_lines_in_value_ = 0;
    qsizetype first_new_key_ = 0; // keys before it were there before this read
    bool empty_key_seen_ = false; // never stored, yet a second one is a duplicate
    QSet<QString> sections_seen_;
    QStringList bad_lines_;
};

// The expansion of values as seen from one section. A reference's expansion is kept with the
// depth it needed, so a key named many times is expanded once: the work stays linear however
// references fan out, and errors are the same as expanding every reference anew.
class IniConfig::Expander {
public:
    // `budget`, when given, is spent by every character scanned or copied and every reference.
    Expander(const IniConfig& cfg, const Section& section, qint64* budget = nullptr)
        : cfg_(cfg), section_(section), budget_(budget) {}

    // The option name serves error messages only: they name the value asked for, not the nested
    // one that failed. Kept expansions carry over from call to call, so the configuration must not
    // change while an Expander is in use.
    QString expand(const QString& option, const QString& raw) {
        option_ = &option;
        QString out;
        expand_into(out, raw, 1);
        return out;
    }

private:
    struct Expanded {
        QString text;
        int depth_needed = 0; // levels of references below the value itself
    };

    // Appends to `out` and returns the levels of references used below this text, which
    // append_reference needs to reuse the result at another depth.
    int expand_into(QString& out, QStringView text, int depth) {
        // This also ends circular references: a value that names itself goes one level deeper each
        // time until level 11 throws.
        if (depth > kMaxDepth)
            throw too_deep();
        spend(text.size());
        int needed = 0;
        qsizetype pos = 0;
        while (pos < text.size()) {
            const qsizetype p = text.indexOf(u'%', pos);
            if (p < 0) {
                append(out, text.sliced(pos));
                return needed;
            }
            append(out, text.sliced(pos, p - pos));
            // A "%" at the very end yields a null character here and so reaches the syntax error
            // below.
            const QChar c = p + 1 < text.size() ? text.at(p + 1) : QChar();
            if (c == u'%') {
                append(out, u"%");
                pos = p + 2;
            } else if (c == u'(') {
                // %(name)s with at least one character and no ")" in the name.
                const qsizetype close = text.indexOf(u')', p + 2);
                // The first test covers both a missing ")" (-1) and an empty name. The size is
                // tested before the character behind the bracket is read.
                if (close <= p + 2 || close + 1 >= text.size() || text.at(close + 1) != u's')
                    throw AppError(
                        QStringLiteral("InterpolationSyntaxError"),
                        QStringLiteral(
                            "Bad interpolation variable reference in option '%1' of section '%2'")
                            .arg(*option_, section_.name));
                // In "%(a)s" at position 0 the bracket closes at 3, so the name is the one
                // character at 2 and scanning goes on at 5.
                const QString var = text.sliced(p + 2, close - p - 2).toString().toLower();
                pos = close + 2;
                // References side by side do not add up; the deepest one counts.
                needed = std::max(needed, append_reference(out, var, depth));
            } else {
                throw AppError(
                    QStringLiteral("InterpolationSyntaxError"),
                    QStringLiteral(
                        "'%' must be followed by '%' or '(' in option '%1' of section '%2'")
                        .arg(*option_, section_.name));
            }
        }
        return needed;
    }

    // Returns how many levels of references below the current value this one needed.
    int append_reference(QString& out, const QString& var, int depth) {
        spend(reference_cost);
        const QString* raw = cfg_.lookup_raw(section_, var);
        if (!raw)
            throw AppError(QStringLiteral("InterpolationMissingOptionError"),
                           QStringLiteral("Bad value substitution: option '%1' in section '%2' "
                                          "refers to missing key '%3'")
                               .arg(*option_, section_.name, var));
        if (!raw->contains(u'%')) {
            append(out, *raw);
            return 0;
        }
        auto it = done_.constFind(var);
        if (it == done_.constEnd()) {
            // Stored only once complete: the nested call may itself insert into the hash, which
            // would invalidate an iterator or reference taken before it.
            Expanded e;
            e.depth_needed = expand_into(e.text, *raw, depth + 1);
            it = done_.insert(var, e);
        } else if (depth + 1 + it->depth_needed > kMaxDepth) {
            throw too_deep();
        }
        append(out, it->text);
        return 1 + it->depth_needed;
    }

    // Without a budget nothing is counted, which is how get() expands single values.
    void spend(qint64 units) const {
        if (budget_ && (*budget_ -= units) < 0)
            throw AppError(QStringLiteral("ValueError"),
                           QStringLiteral("Too many references to expand every value (stopped at "
                                          "option '%1' in section '%2')")
                               .arg(*option_, section_.name));
    }

    // The size is tested before copying, so neither a result nor a kept intermediate text grows
    // past the limit; exactly 65536 characters still fit.
    void append(QString& out, QStringView part) const {
        spend(part.size());
        if (out.size() + part.size() > max_expanded_size)
            throw AppError(
                QStringLiteral("InterpolationDepthError"),
                QStringLiteral(
                    "Value substitution grows beyond %1 characters: option '%2' in section '%3'")
                    .arg(max_expanded_size)
                    .arg(*option_, section_.name));
        out += part;
    }

    AppError too_deep() const {
        return AppError(
            QStringLiteral("InterpolationDepthError"),
            QStringLiteral(
                "Recursion limit exceeded in value substitution: option '%1' in section '%2'")
                .arg(*option_, section_.name));
    }

    const IniConfig& cfg_;
    const Section& section_;
    qint64* budget_;
    const QString* option_ = nullptr;
    // Keyed by name alone, which is enough because an Expander serves a single section.
    QHash<QString, Expanded> done_;
    static constexpr qint64 reference_cost = 64; // a look-up costs about as much as 64 characters
};

// False is also returned for an unknown word, so callers must look at `ok` before using the
// result.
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
    // A byte-order mark is kept as a character: the first header is then not recognised.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    // Naming the type QString matters: decode() returns a lazy object, and the error state below
    // is set only once it is converted.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AppError(QStringLiteral("UnicodeDecodeError"),
                       QStringLiteral("'%1' is not valid UTF-8 text").arg(source));
    // The text is added to what the configuration already holds; nothing is cleared first.
    Reader(*this, source).read(text);
}

QByteArray IniConfig::write() const {
    QString out;
    auto write_section = [&out](const QString& name, const IniItems& items) {
        out += u'[' + name + QStringLiteral("]\r\n");
        for (const auto& [key, val] : items) {
            QString v = val;
            // The tab makes each further line deeper than its key at indent 0, so the reader takes
            // it as a continuation. A blank line inside a value becomes a lone tab and is counted
            // as blank on reading.
            v.replace(u'\n', QStringLiteral("\r\n\t"));
            out += key + QStringLiteral(" = ") + v + QStringLiteral("\r\n");
        }
        out += QStringLiteral("\r\n");
    };
    // DEFAULT is left out when it has no keys, whereas other sections are written even when empty.
    if (!defaults_.items.isEmpty())
        write_section(kDefault, defaults_.items);
    for (const Section& s : sections_)
        write_section(s.name, s.items);
    return out.toUtf8();
}

// DEFAULT is kept apart and is not found here, so callers that accept it must test for its name
// themselves.
const IniConfig::Section* IniConfig::find(const QString& section) const {
    const auto it = section_positions_.constFind(section);
    return it == section_positions_.constEnd() ? nullptr : &sections_.at(*it);
}

// The pointer holds only until a section is added, removed or moved.
IniConfig::Section* IniConfig::find(const QString& section) {
    const auto it = section_positions_.constFind(section);
    return it == section_positions_.constEnd() ? nullptr : &sections_[*it];
}

// The caller must have made sure the name is new. The size before the append is the position the
// section will get.
IniConfig::Section& IniConfig::append_section(const QString& section) {
    section_positions_.insert(section, sections_.size());
    sections_.append(Section{section, {}, {}});
    return sections_.last();
}

void IniConfig::reindex_sections() {
    section_positions_.clear();
    for (qsizetype i = 0; i < sections_.size(); ++i)
        section_positions_.insert(sections_.at(i).name, i);
}

QStringList IniConfig::sections() const {
    QStringList names;
    names.reserve(sections_.size());
    for (const Section& s : sections_)
        names << s.name;
    return names;
}

bool IniConfig::has_section(const QString& section) const {
    return find(section) != nullptr;
}

void IniConfig::add_section(const QString& section) {
    if (section == kDefault)
        throw AppError(QStringLiteral("ValueError"),
                       QStringLiteral("Invalid section name: '%1'").arg(section));
    if (has_section(section))
        throw AppError(QStringLiteral("DuplicateSectionError"),
                       QStringLiteral("Section '%1' already exists").arg(section));
    append_section(section);
}

bool IniConfig::remove_section(const QString& section) {
    const auto it = section_positions_.constFind(section);
    if (it == section_positions_.constEnd())
        return false;
    sections_.removeAt(*it);
    // Sections behind the removed one have moved up by one, so their stored positions are out of
    // date.
    reindex_sections();
    return true;
}

void IniConfig::replace_section(const QString& section, const IniItems& items) {
    // Every value is tested before anything changes, so a rejected one leaves the old section
    // whole.
    for (const auto& item : items)
        check_settable(item.second);
    Section* s = find(section);
    if (!s) {
        add_section(section);
        s = find(section);
    }
    s->items.clear();
    // Must go together with the items, or value_for would trust positions in a list that is now
    // empty.
    s->positions.clear();
    // A key given twice keeps its first place and its last value.
    for (const auto& [key, val] : items)
        s->value_for(key.toLower()) = val;
}

void IniConfig::set_section_order(const QStringList& order) {
    // The new order is built aside, so an error leaves the current one untouched.
    QList<Section> reordered;
    for (const QString& name : order) {
        const Section* s = find(name);
        if (!s)
            throw AppError(QStringLiteral("NoSectionError"),
                           QStringLiteral("No section: '%1'").arg(name));
        reordered.append(*s);
    }
    // Every name is known to exist here, so equal counts without repeats mean that none is
    // missing. For sections A and B, the order A, A has the right size but only one distinct name.
    if (reordered.size() != sections_.size() ||
        QSet<QString>(order.begin(), order.end()).size() != order.size())
        throw AppError(QStringLiteral("ValueError"),
                       QStringLiteral("Section order must name every section once"));
    sections_ = reordered;
    reindex_sections();
}

// The section's own value wins, even when it is empty. The pointer leads into the stored items and
// must not be kept across a change.
const QString* IniConfig::lookup_raw(const Section& s, const QString& lower_key) const {
    if (const QString* own = s.value_of(lower_key))
        return own;
    return defaults_.value_of(lower_key);
}

// A key found only in DEFAULT counts as present, but an unknown section has no options, whatever
// DEFAULT holds.
bool IniConfig::has_option(const QString& section, const QString& key) const {
    const Section* s = find(section);
    return s && lookup_raw(*s, key.toLower());
}

QStringList IniConfig::options(const QString& section) const {
    const Section* s = find(section);
    if (!s)
        throw AppError(QStringLiteral("NoSectionError"),
                       QStringLiteral("No section: '%1'").arg(section));
    QStringList keys;
    for (const auto& item : s->items)
        keys << item.first;
    for (const auto& item : defaults_.items)
        if (!s->value_of(item.first))
            keys << item.first;
    return keys;
}

std::optional<QString> IniConfig::get_raw(const QString& section, const QString& key) const {
    const Section* s = find(section);
    if (!s)
        return std::nullopt;
    if (const QString* raw = lookup_raw(*s, key.toLower()))
        return *raw;
    return std::nullopt;
}

// An absent section and an empty one give the same result; use has_section to tell them apart.
IniItems IniConfig::raw_items(const QString& section) const {
    const Section* s = find(section);
    return s ? s->items : IniItems{};
}

QString IniConfig::get(const QString& section, const QString& key) const {
    const Section* s = find(section);
    if (!s)
        throw AppError(QStringLiteral("NoSectionError"),
                       QStringLiteral("No section: '%1'").arg(section));
    const QString k = key.toLower();
    const QString* raw = lookup_raw(*s, k);
    if (!raw)
        throw AppError(QStringLiteral("NoOptionError"),
                       QStringLiteral("No option '%1' in section: '%2'").arg(k, section));
    return Expander(*this, *s).expand(k, *raw);
}

// The fallback is returned as it is, without expansion. It covers only missing values: one that is
// present but fails to expand still throws.
QString IniConfig::get(const QString& section, const QString& key, const QString& fallback) const {
    const Section* s = find(section);
    if (!s || !lookup_raw(*s, key.toLower()))
        return fallback;
    return get(section, key);
}

void IniConfig::check_every_value() const {
    // A section that overrides none of the names DEFAULT's values refer to sees those values
    // expand exactly as any other such section does: they are expanded for the first one only,
    // so many sections under a large DEFAULT do not multiply the work.
    QSet<QString> named_by_defaults;
    for (const auto& item : defaults_.items)
        for (auto it = reference_re().globalMatch(item.second); it.hasNext();)
            named_by_defaults.insert(it.next().captured(1).toLower());
    // Bounds the whole check (about a second): only a file built to multiply references runs out.
    qint64 budget = check_budget;
    bool plain_defaults_done = false;
    for (const Section& s : sections_) {
        // References resolve differently per section, so each gets its own Expander, while all of
        // them draw on the same budget.
        Expander expander(*this, s, &budget);
        bool overrides = false;
        for (const auto& [key, value] : s.items) {
            expander.expand(key, value);
            overrides = overrides || named_by_defaults.contains(key);
        }
        // If DEFAULT has a value naming "root", sections that do not set "root" share one check of
        // it, and a section that sets its own is checked separately.
        if (!overrides && plain_defaults_done)
            continue;
        plain_defaults_done = plain_defaults_done || !overrides;
        // A DEFAULT value without "%" expands to itself, and an overridden one is not seen from
        // this section, so both are passed over.
        for (const auto& [key, value] : defaults_.items)
            if (value.contains(u'%') && !s.value_of(key))
                expander.expand(key, value);
    }
}

// The fallback stands in for a missing key only; a value that is present but no boolean word
// throws.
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
    // The reader splits lines at a CR: the written file would no longer load.
    if (value.contains(u'\r'))
        throw AppError(QStringLiteral("ValueError"),
                       QStringLiteral("a value cannot hold a carriage return"));
    QString tmp = value;
    // Pairs must go before references. From "%%(a)s" this leaves "(a)s", which is valid; removing
    // the reference first would leave a lone "%".
    tmp.replace(QStringLiteral("%%"), QString());
    tmp.replace(reference_re(), QString());
    if (tmp.contains(u'%'))
        throw AppError(
            QStringLiteral("ValueError"),
            QStringLiteral("invalid interpolation syntax at position %1").arg(tmp.indexOf(u'%')));
}

void IniConfig::set(const QString& section, const QString& key, const QString& value) {
    check_settable(value);
    // DEFAULT can be written to here, although it is not among the listed sections. An existing
    // key keeps its place in the order.
    Section* s = section == kDefault ? &defaults_ : find(section);
    if (!s)
        throw AppError(QStringLiteral("NoSectionError"),
                       QStringLiteral("No section: '%1'").arg(section));
    s->value_for(key.toLower()) = value;
}

bool IniConfig::remove_option(const QString& section, const QString& key) {
    Section* s = find(section);
    if (!s)
        throw AppError(QStringLiteral("NoSectionError"),
                       QStringLiteral("No section: '%1'").arg(section));
    // Only the section's own keys are searched. If DEFAULT has the same key, its value shows
    // through after the removal.
    const qsizetype i = s->index_of(key.toLower());
    if (i < 0)
        return false;
    s->items.removeAt(i);
    s->reindex();
    return true;
}
