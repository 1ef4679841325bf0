#include "core/translator.h"

#include "core/app_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

Translator::Translator(const QString& language_code) {
    load_language(language_code);
}

void Translator::load_language(const QString& language_code) {
    // Cleared first, so that an early return below leaves no texts of the previous language
    // behind.
    translations.clear();
    QString path = resource_path(QStringLiteral("lang/") + language_code + QStringLiteral(".json"));
    if (!QFileInfo::exists(path))
        path = resource_path(QStringLiteral("lang/en.json"));
    if (!QFileInfo::exists(path))
        path = resource_path(QStringLiteral("lang/de.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    // A byte-order mark is not valid JSON text here, whatever Qt's parser would accept.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    if (decoder.hasError())
        return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return;
    const QJsonObject object = doc.object();
    QMap<QString, QString> loaded;
    // A member that holds no text is no text for its key; the file's other texts stand.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString())
            loaded.insert(it.key(), it.value().toString());
    translations = loaded;
}

bool is_shipped_language(const QString& language_code) {
    return language_code == u"de" || language_code == u"en";
}

// Reads the text once from left to right and gives up at the first malformed or unknown
// placeholder. With name = x, "{{{name}}}" becomes "{x}": the doubled brace, the placeholder and
// the closing pair are taken in turn.
std::optional<QString> fill_placeholders(const QString& text, const TextValues& values) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'{') {
            if (i + 1 < text.size() && text.at(i + 1) == u'{') {
                out += u'{';
                ++i;
                continue;
            }
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close < 0)
                return std::nullopt;
            const QString name = text.mid(i + 1, close - i - 1);
            // Positional forms such as "{}" and "{0}" count as failures; the loop below also
            // refuses format suffixes such as "{name:5}".
            if (name.isEmpty() || name.at(0).isDigit() || name.contains(u'{'))
                return std::nullopt;
            for (const QChar ch : name)
                if (!(ch.isLetterOrNumber() || ch == u'_'))
                    return std::nullopt;
            const auto it = values.find(name);
            if (it == values.end())
                return std::nullopt;
            // The inserted value is not scanned again, so braces inside it stay as they are.
            out += it->toString();
            // Continues behind the closing brace, which would otherwise be taken for a stray one
            // and fail the whole text.
            i = close;
        } else if (c == u'}') {
            if (i + 1 < text.size() && text.at(i + 1) == u'}') {
                out += u'}';
                ++i;
                continue;
            }
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

QString Translator::get(const QString& key, const std::optional<QString>& default_text,
                        const TextValues& values) const {
    QString text;
    const auto it = translations.find(key);
    if (it != translations.end())
        text = *it;
    else if (default_text)
        text = *default_text;
    else
        text = key;
    // Without values the text is returned raw, so a doubled brace stays doubled.
    if (values.isEmpty())
        return text;
    // On failure the user sees the unfilled text, not a partly filled one.
    return fill_placeholders(text, values).value_or(text);
}
