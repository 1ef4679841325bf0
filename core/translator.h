#pragma once
#include <QMap>
#include <QString>
#include <QVariant>
#include <optional>

using TextValues = QMap<QString, QVariant>;

// The catalogue of the current user-interface language.
class Translator {
public:
    explicit Translator(const QString& language_code = QStringLiteral("de"));

    void load_language(const QString& language_code);
    // The catalogue's text, else the default, else the key; placeholders filled only when
    // values are given, and only when every one of them can be filled.
    QString get(const QString& key, const std::optional<QString>& default_text = std::nullopt,
                const TextValues& values = {}) const;

    QMap<QString, QString> translations;
};

// Whether the program ships a catalogue for `language_code` ("de", "en"). Only those name a
// file: a code from outside ("../x") would make any .json file the window's texts.
bool is_shipped_language(const QString& language_code);

// Fills "{name}" placeholders; "{{" and "}}" are literal braces. Empty on any failure.
std::optional<QString> fill_placeholders(const QString& text, const TextValues& values);
