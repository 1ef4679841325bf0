#include "window/window_settings.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/toolkit_texts.h"

#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringDecoder>
#include <cmath>
#include <limits>

namespace {
// Gives the whole list or nothing: [180, 50.5] yields nullopt, not a list with 180 alone. An empty
// array yields an empty list, and a missing member, not being an array, yields nullopt.
std::optional<QList<int>> integer_list(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    QList<int> out;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isDouble())
            return std::nullopt;
        const double number = element.toDouble();
        // JSON numbers arrive as doubles. The range is checked before the cast because converting
        // a double outside int's range is undefined behaviour.
        if (number != std::floor(number) || number < std::numeric_limits<int>::min() ||
            number > std::numeric_limits<int>::max())
            return std::nullopt;
        out.append(static_cast<int>(number));
    }
    return out;
}

// Returns the text with its quotes, in ASCII characters only; window_settings_json relies on that
// when it converts to Latin-1.
QString json_string(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        default:
            // Everything outside printable ASCII as \u escapes; UTF-16 units give the
            // surrogate pairs that JSON wants for characters beyond the first plane.
            if (u < 0x20 || u > 0x7e)
                out += QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + u'"';
}
} // namespace

WindowSettings read_window_settings(const QString& path) {
    WindowSettings settings;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return settings;
    const QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return settings;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    if (decoder.hasError())
        return settings;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return settings;
    const QJsonObject object = doc.object();
    if (const QJsonValue v = object.value(QStringLiteral("language"));
        v.isString() && is_shipped_language(v.toString()))
        settings.language = v.toString();
    if (const QJsonValue v = object.value(QStringLiteral("window_geometry")); v.isString())
        settings.window_geometry = v.toString();
    settings.column_widths = integer_list(object.value(QStringLiteral("column_widths")));
    return settings;
}

// The text is put together by hand; a QJsonObject would sort its keys and put column_widths first.
QByteArray window_settings_json(const QString& language, const QString& window_geometry,
                                const QList<int>& column_widths) {
    QString text = QStringLiteral("{\n    \"language\": ") + json_string(language) +
                   QStringLiteral(",\n    \"window_geometry\": ") + json_string(window_geometry) +
                   QStringLiteral(",\n    \"column_widths\": ");
    if (column_widths.isEmpty()) {
        text += QStringLiteral("[]");
    } else {
        text += QStringLiteral("[\n");
        for (qsizetype i = 0; i < column_widths.size(); ++i) {
            text += QStringLiteral("        ") + QString::number(column_widths.at(i));
            // JSON allows no comma after the last element: for 180 and 50, only the line with 180
            // gets one.
            text += i + 1 < column_widths.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        text += QStringLiteral("    ]");
    }
    text += QStringLiteral("\n}");
    // Loses nothing, since json_string has escaped all that is not ASCII and the rest is digits
    // and fixed text.
    return text.toLatin1();
}

// "de_AT" gives "de" and "fr_FR" gives "en". The comparison is case-sensitive.
QString default_language(const QString& locale_name) {
    return locale_name.startsWith(QLatin1String("de")) ? QStringLiteral("de")
                                                       : QStringLiteral("en");
}

namespace {
// The file's language, else the one the system's locale suggests.
QString language_of(const WindowSettings& read) {
    return read.language.value_or(default_language(QLocale::system().name()));
}
} // namespace

// Leaves the widths and geometry in their fields without applying them; retranslate_ui reads the
// widths from there later.
void Main::load_settings() {
    const WindowSettings read = read_window_settings(program_values().prod_settings_file);
    current_lang = language_of(read);
    saved_geometry = read.window_geometry;
    saved_column_widths = read.column_widths;
    translator().load_language(current_lang);
    load_toolkit_texts(current_lang);
}

// The saved widths must be in place before either branch below, because retranslate_ui applies
// them. change_language returns early for an unchanged language, hence the direct call in that
// case.
void Main::apply_window_settings() {
    const WindowSettings read = read_window_settings(program_values().prod_settings_file);
    saved_geometry = read.window_geometry;
    saved_column_widths = read.column_widths;
    const QString language = language_of(read);
    // Also when the language stays: the saved column widths apply in the retranslation.
    if (language == current_lang)
        retranslate_ui();
    else
        change_language(language);
    (current_lang == u"en" ? lang_en_action : lang_de_action)->setChecked(true);
    restore_saved_geometry();
}

// Without a table the list is empty. It is saved as [], and retranslate_ui then falls back to the
// default widths.
QList<int> Main::column_widths() const {
    QList<int> widths;
    if (!table)
        return widths;
    for (int column = 0; column < table->columnCount(); ++column)
        widths.append(table->columnWidth(column));
    return widths;
}

void Main::save_settings() {
    try {
        const QString geometry = QString::fromLatin1(saveGeometry().toBase64());
        write_file_atomically(program_values().prod_settings_file,
                              window_settings_json(current_lang, geometry, column_widths()));
        shown_settings_failure.clear();
    } catch (const std::exception& e) {
        // Every move and resize saves again: a failure that lasts is shown once. Noted before
        // the box opens, whose event loop runs the saves still pending.
        const QString failure = error_message(e);
        if (failure == shown_settings_failure)
            return;
        shown_settings_failure = failure;
        show_save_failure(e);
    } catch (...) {
        // The window goes on without its settings file.
    }
}

// Both sets of texts are loaded before retranslate_ui, which asks the translator for the new ones.
// The choice reaches the file only with the next save_settings.
void Main::change_language(const QString& lang_code) {
    if (lang_code == current_lang)
        return;
    current_lang = lang_code;
    translator().load_language(current_lang);
    load_toolkit_texts(current_lang);
    retranslate_ui();
}
