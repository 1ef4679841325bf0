#pragma once
// Qt's own texts (the Cancel, OK, Yes and No of its dialogs) in the program's language.

#include <QString>

// Installs Qt's catalogue for `language_code` in the application, replacing the one of an
// earlier language; for a language Qt has no catalogue of, its built-in English texts stay.
// Open dialogs follow at once (Qt sends them a language change).
void load_toolkit_texts(const QString& language_code);
