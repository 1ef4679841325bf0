#pragma once
// Private program and application-data folders with catalogues of known texts, so that a
// Main can be built in a test and every text it shows can be traced to its key.

#include "support/app_folders.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A `language` of settings.json that names no shipped catalogue, and the file of the program
// folder that a start would once have read as the window's texts for it.
struct HostileLanguageCase {
    const char* row;
    QByteArray json; // the member's value as JSON
    QString planted; // relative to the program folder
};
const QList<HostileLanguageCase>& hostile_language_cases();
// Writes a catalogue whose every text holds "EVIL" at each planted place (and the folder
// "lang/de", through which "de/../../x" leads).
void plant_hostile_catalogues(const QString& program_dir);

class WindowFixture : public AppFolders {
public:
    // Catalogues by language code, written as lang/<code>.json before the values are fixed.
    explicit WindowFixture(const QMap<QString, QJsonObject>& catalogues = default_catalogues());

    // config.ini in the application-data folder, read when the next Main is built.
    void write_config(const QByteArray& text) const;

    // Distinct German and English texts for the window's keys: every value ends in " [de]"
    // or " [en]", so a test sees at once which catalogue a text came from.
    static QMap<QString, QJsonObject> default_catalogues();
    // The default catalogues with `texts` added to both, the same in each: a test whose
    // language follows the system's locale then sees one text whichever is in force.
    static QMap<QString, QJsonObject> catalogues_with(const QJsonObject& texts);
    static QJsonObject catalogue(const QString& code);
    // The program's own catalogues from resources/lang, one for each shipped language.
    static QMap<QString, QJsonObject> program_catalogues();
    static QStringList shipped_languages();
    // A QTest table of one column "language", a row for each shipped language.
    static void add_shipped_language_rows();

    // The general section of the first-start file, with rclone_path set to `rclone`.
    static QByteArray general_section(const QString& rclone = QStringLiteral("/usr/bin/rclone"));
};

// The program's own catalogues, settings.json choosing `language` and a config.ini of the
// general section alone: the window as a user of that language sees it.
class ProgramTextsFixture : public WindowFixture {
public:
    explicit ProgramTextsFixture(const QString& language);
};
