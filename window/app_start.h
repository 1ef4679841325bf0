#pragma once
// The program's start after the program-wide values are fixed: application, theme, window,
// event loop, and the box that reports a start that failed.

#include <QString>
#include <exception>

class QApplication;

inline const QString START_ERROR_CAPTION = QStringLiteral("Velmora \u2013 Fehler");

// "Fehler beim Start von Velmora:", an empty line, then the error's kind and message.
QString start_error_text(const std::exception& error);
// On standard error, and in a box where a display can be opened. Never throws.
void show_start_error(const QString& text);

// Builds and shows the main window in `app` and runs its event loop. Returns the loop's exit
// code, or 1 after a failed start was reported.
int run_application(QApplication& app);

// The application object from the command line, then run_application.
int velmora_main(int& argc, char** argv);

// The whole program, as main() runs it: the program-wide values, the single-instance guard,
// the application-data files secured, then velmora_main. Returns the exit status.
int start_program(int argc, char** argv);
