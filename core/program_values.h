#pragma once
#include <QString>
#include <QStringList>

class Translator;

// VELMORA_VERSION is the project version of CMakeLists.txt.
inline const QString APP_VERSION = QStringLiteral(VELMORA_VERSION);
inline const QString APP_TITLE = QStringLiteral("Velmora");
inline const QString MUTEX_NAME = QStringLiteral("Velmora_v1_Singleton");
inline const QString SHOW_EVENT_NAME = QStringLiteral("Velmora_v1_ShowEvent");
inline const QStringList WINDOW_TITLES = {QStringLiteral("Velmora"), QStringLiteral("Dunmere")};

struct ProgramValues {
    QString app_data_dir;       // APP_DATA_DIR
    QString base_dir;           // BASE_DIR
    QString prod_settings_file; // PROD_SETTINGS_FILE
    QString ini_file;           // INI_FILE
};

// Fixes the folders, the configuration file's location and the translator once, in that
// order. Throws on failure; the caller ends the process with status 1.
void fix_program_values();
const ProgramValues& program_values();
// The arguments the program was started with, taken in main() before QApplication removes
// its own options (-platform, -style, ...) from argv: a restart hands on all of them.
void fix_start_arguments(int argc, const char* const* argv);
const QStringList& start_arguments();
Translator& translator();
