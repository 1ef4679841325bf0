#include "core/program_values.h"
#include "core/translator.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Program folder and settings folder inside a temporary directory.
class FolderLayer : public platform::Layer {
public:
    explicit FolderLayer(const QString& root) : root_(root) {}
    QString program_dir() const override { return root_ + QStringLiteral("/program"); }
    QString app_data_base() const override { return root_ + QStringLiteral("/appdata"); }

private:
    QString root_;
};

QString source_lang_file(const QString& code) {
    // The three parts are joined into one literal by the preprocessor, so VELMORA_SOURCE_DIR has
    // to be defined as a quoted string.
    return QStringLiteral(VELMORA_SOURCE_DIR "/resources/lang/") + code + QStringLiteral(".json");
}

QByteArray read_all(const QString& path) {
    QFile f(path);
    // A file that can't be opened reads as empty, which the catalogue test reports through its
    // isEmpty() check.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject catalogue(const QString& code) {
    return QJsonDocument::fromJson(read_all(source_lang_file(code))).object();
}

QSet<QString> placeholders(const QString& text) {
    // The lookbehind skips a brace that follows another brace, since a doubled brace stands for a
    // literal one: "{{x}} {name}" yields just "name". Names start with a letter or underscore, so
    // "{0}" and "{}" aren't counted either.
    static const QRegularExpression pattern(QStringLiteral("(?<!\\{)\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    QSet<QString> names;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<FolderLayer> folders;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // The folder names must match what FolderLayer returns for program_dir() and
        // app_data_base().
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("program/lang"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("appdata"))));
        for (const QString& code : {QStringLiteral("de"), QStringLiteral("en")})
            QVERIFY(QFile::copy(source_lang_file(code),
                                dir.filePath(QStringLiteral("program/lang/") + code + QStringLiteral(".json"))));
        folders = std::make_unique<FolderLayer>(dir.path());
        // The layer is handed over as a raw pointer and stays owned by `folders`, which has to
        // live for as long as it is installed.
        platform::set_layer(folders.get());
        fix_program_values();
    }

    // Withdraws the pointer before the test object, and the layer with it, is destroyed.
    void cleanupTestCase() { platform::set_layer(nullptr); }

    void file_is_a_catalogue_the_translator_accepts_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("de") << QStringLiteral("de");
        QTest::newRow("en") << QStringLiteral("en");
    }

    void file_is_a_catalogue_the_translator_accepts() {
        QFETCH(QString, code);
        const QByteArray bytes = read_all(source_lang_file(code));
        QVERIFY(!bytes.isEmpty());
        // Qt's JSON parser skips a byte-order mark, so the parse below would not notice one.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)decoder.decode(bytes);
        QVERIFY(!decoder.hasError());
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(doc.isObject());
        const QJsonObject object = doc.object();
        QVERIFY(!object.isEmpty());
        for (auto it = object.begin(); it != object.end(); ++it) {
            QVERIFY2(it.value().isString(), qPrintable(it.key()));
            // Trimmed first, so a text made of blanks alone counts as empty too.
            QVERIFY2(!it.value().toString().trimmed().isEmpty(), qPrintable(it.key()));
        }
        // The loader drops the whole file on any fault, so a full catalogue means it took it.
        Translator t(code);
        QCOMPARE(t.translations.size(), object.size());
    }

    void languages_have_the_same_keys_and_placeholders() {
        const QJsonObject de = catalogue(QStringLiteral("de"));
        const QJsonObject en = catalogue(QStringLiteral("en"));
        const QStringList de_keys = de.keys();
        const QStringList en_keys = en.keys();
        // QJsonObject returns its keys sorted, so the order of entries in the files plays no part
        // in this comparison.
        QCOMPARE(de_keys, en_keys);
        for (const QString& key : de_keys) {
            const QString de_text = de.value(key).toString();
            const QString en_text = en.value(key).toString();
            // Compared as sets: a translation may reorder or repeat a placeholder, but not drop or
            // add one.
            QVERIFY2(placeholders(de_text) == placeholders(en_text), qPrintable(key));
            // Every text must fill cleanly with its own placeholders: no lone brace.
            for (const QString& text : {de_text, en_text}) {
                TextValues values;
                for (const QString& name : placeholders(text))
                    values.insert(name, QStringLiteral("x"));
                // A surplus value must not stop the filling. It also keeps the map from being
                // empty for texts that have no placeholder.
                values.insert(QStringLiteral("unused_value"), 0);
                QVERIFY2(fill_placeholders(text, values).has_value(), qPrintable(key));
            }
        }
    }

    // What the texts say matches what the program does, on this machine.
    void texts_say_what_happens_here_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("says");     // patterns the text must match
        QTest::addColumn<QStringList>("says_not"); // patterns it must not
        const QString script_host = QFileInfo(platform::layer().ssh_script_host()).fileName();
        QVERIFY(!script_host.isEmpty());
        const QString drive =
            QRegularExpression::escape(platform::layer().drive_root_path(QStringLiteral("R:")));
        const QStringList windows{QStringLiteral("Windows"), QStringLiteral("PowerShell"),
                                  QStringLiteral("\\.exe")};
        const auto rows = [&](const char* key, const QStringList& de, const QStringList& en,
                              const QStringList& never) {
            QTest::addRow("de %s", key)
                << QStringLiteral("de") << QString::fromLatin1(key) << de << never;
            QTest::addRow("en %s", key)
                << QStringLiteral("en") << QString::fromLatin1(key) << en << never;
        };
        // The import puts the language and the window settings in force at once.
        rows("import_success_text",
             {QStringLiteral("Sprache"), QStringLiteral("Fenstereinstellungen"),
              QStringLiteral("ab sofort")},
             {QStringLiteral("Language"), QStringLiteral("window settings"),
              QStringLiteral("in effect now")},
             {QStringLiteral("[Nn]ächsten Start"), QStringLiteral("next start")});
        rows("ssh_client_missing", {QStringLiteral("SSH-Client ssh\\b")},
             {QStringLiteral("SSH client ssh\\b")}, windows);
        rows("powershell_missing", {QStringLiteral("\\b") + script_host + QStringLiteral("\\b")},
             {QStringLiteral("\\b") + script_host + QStringLiteral("\\b")}, windows);
        // The folder of a drive ends in "R:": quoted, so that the text's own colon stands apart.
        const QString quoted = QStringLiteral("\"") + drive + QStringLiteral("\"");
        rows("open_drive_error_text", {quoted}, {quoted}, {QStringLiteral("R:\\\\")});
    }

    void texts_say_what_happens_here() {
        QFETCH(QString, code);
        QFETCH(QString, key);
        QFETCH(QStringList, says);
        QFETCH(QStringList, says_not);
        Translator t(code);
        QVERIFY(t.translations.contains(key));
        const QString text = t.get(
            key, std::nullopt,
            {{QStringLiteral("drive"), platform::layer().drive_root_path(QStringLiteral("R:"))},
             {QStringLiteral("error"), QStringLiteral("no file manager")}});
        for (const QString& pattern : says)
            QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(),
                     qPrintable(pattern + u' ' + text));
        for (const QString& pattern : says_not)
            QVERIFY2(!QRegularExpression(pattern).match(text).hasMatch(),
                     qPrintable(pattern + u' ' + text));
    }

    // The values each call site hands over must fill the text completely.
    void call_site_values_fill_the_text_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("names");
        const auto row = [](const char* key, QStringList names) {
            QTest::newRow(key) << QString::fromLatin1(key) << names;
        };
        row("about_action", {"title"});
        row("about_dialog_title", {"title"});
        row("copyright_text", {"year"});
        row("rclone_path_label", {"path"});
        row("mount_error_title", {"name"});
        row("delete_confirm_text", {"name"});
        row("tooltip_open_drive", {"drive"});
        row("open_drive_error_text", {"drive", "error"});
        row("password_dialog_label", {"user", "host"});
        row("auto_refresh_reconnecting", {"name"});
        row("auto_refresh_recovered", {"name"});
        row("auto_refresh_failed", {"name", "error"});
        row("export_success_text", {"path"});
        row("export_error_text", {"error"});
        row("import_error_text", {"error"});
        row("save_error_text", {"error"});
        row("obscure_password_error_text", {"error"});
        row("ssh_login_error_text", {"error"});
        row("diagnose_dialog_title", {"name"});
        row("diagnose_error_title", {"name"});
        row("diagnose_result_text", {"returncode", "output"});
        row("rclone_winget_confirm_text", {"command"});
        row("rclone_winget_error_text", {"error"});
    }

    void call_site_values_fill_the_text() {
        QFETCH(QString, key);
        QFETCH(QStringList, names);
        for (const QString& code : {QStringLiteral("de"), QStringLiteral("en")}) {
            Translator t(code);
            // Checked first because get() answers an unknown key with the key itself, which has no
            // braces and would pass the next check.
            QVERIFY2(t.translations.contains(key), qPrintable(code));
            TextValues values;
            // Each value is its own name in angle brackets, "title" becoming "<title>", so the
            // result shows which values arrived.
            for (const QString& name : names)
                values.insert(name, QStringLiteral("<%1>").arg(name));
            // A text is filled whole or not at all. If one name were missing from the row, the
            // text would come back with its braces, and the check for leftover braces would catch
            // it.
            const QString text = t.get(key, std::nullopt, values);
            QVERIFY2(!text.contains(u'{') && !text.contains(u'}'), qPrintable(code + u' ' + text));
            // The other direction: a value handed over but not used by the text fails here, in
            // whichever language dropped it.
            for (const QString& name : names)
                QVERIFY2(text.contains(u'<' + name + u'>'), qPrintable(code + u' ' + name));
        }
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "test_translations.moc"
