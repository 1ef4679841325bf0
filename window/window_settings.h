#pragma once
// The window-settings file settings.json: language, window geometry, column widths.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct WindowSettings {
    std::optional<QString> language;
    std::optional<QString> window_geometry; // base64 text
    std::optional<QList<int>> column_widths;
};

// The members of the file that have their proper JSON type; a language only when the program
// ships its catalogue. A missing, unreadable or malformed file (also one that starts with a
// byte-order mark) gives no members at all.
WindowSettings read_window_settings(const QString& path);

// The file's text: members in the order language, window_geometry, column_widths, four
// blanks of indentation, one member or list element a line, non-ASCII as \u escapes.
QByteArray window_settings_json(const QString& language, const QString& window_geometry,
                                const QList<int>& column_widths);

// "de" for a locale name that begins with "de", else "en".
QString default_language(const QString& locale_name);
