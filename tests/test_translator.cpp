// Texts by key: catalogue, default or key; placeholders filled whole or not at all; which
// language file is read, and what a broken one leaves.

#include "core/translator.h"
#include "support/app_folders.h"

#include <QJsonObject>
#include <QtTest>

using OptionalText = std::optional<QString>;
// QtTest stores data columns as meta types, so both types must be declared before addColumn() and
// QFETCH can use them.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(TextValues)

namespace {
const QByteArray missing; // a null array: no file
// The marker tells which file a text came from; the greeting shows that texts from that file can
// still be filled.
QByteArray catalogue_of(const char* marker) {
    return QByteArray("{\"marker\": \"") + marker + "\", \"greeting\": \"Hallo {name}\"}";
}
} // namespace

class TestTranslator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void get_data();
    void get();
    void load_language_data();
    void load_language();
    void failed_load_forgets_earlier_texts();
    void constructor_loads_german();
};

void TestTranslator::get_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<OptionalText>("default_text");
    QTest::addColumn<TextValues>("values");
    QTest::addColumn<QString>("expected");

    const OptionalText none;
    const TextValues no_values;
    QTest::newRow("unknown key, no default") << "toolbar_mount_all" << none << no_values << "toolbar_mount_all";
    // An empty default is still a default: the optional holds a value, so the result is "" and not
    // the key. The row above, with no default, gets the key.
    QTest::newRow("unknown key, empty default") << "toolbar_mount_all" << OptionalText(QString()) << no_values << "";
    QTest::newRow("unknown key, default") << "nope" << OptionalText("Standard") << no_values << "Standard";
    QTest::newRow("known key beats default") << "plain" << OptionalText("Standard") << no_values << "Nur Text";
    // An empty text in the catalogue counts as found, so the default isn't used in its place.
    QTest::newRow("known empty text beats default") << "empty" << OptionalText("Standard") << no_values << "";
    QTest::newRow("filled") << "greeting" << none << TextValues{{"name", "Anna"}} << "Hallo Anna";
    QTest::newRow("number filled") << "count" << none << TextValues{{"n", 3}} << "3 Laufwerk(e)";
    QTest::newRow("unused values ignored")
        << "greeting" << none << TextValues{{"name", "Anna"}, {"other", "x"}} << "Hallo Anna";
    // {name} could be filled, but {error} has no value, so the whole text stays as written. A
    // caller sees either the finished text or the raw one, with no mixture.
    QTest::newRow("one placeholder without value: nothing filled")
        << "auto_error" << none << TextValues{{"name", "web"}}
        << "Auto-Refresh für {name} fehlgeschlagen: {error}";
    QTest::newRow("both placeholders")
        << "auto_error" << none << TextValues{{"name", "web"}, {"error", "timeout"}}
        << "Auto-Refresh für web fehlgeschlagen: timeout";
    // Without values no filling takes place, so doubled braces stay doubled. The next row gives a
    // value for the same text, and "{{x}}" turns into "{x}".
    QTest::newRow("no values: braces untouched") << "braces" << none << no_values << "{{x}} {name}";
    QTest::newRow("doubled braces become single when filled")
        << "braces" << none << TextValues{{"name", "A"}} << "{x} A";
    QTest::newRow("no placeholders, values given") << "plain" << none << TextValues{{"name", "A"}} << "Nur Text";
    QTest::newRow("unmatched opening brace") << "open" << none << TextValues{{"name", "A"}} << "Offen {name";
    // {name} has a value here and in the two rows below, yet one faulty or unknown brace elsewhere
    // in the text keeps it from being replaced.
    QTest::newRow("lone closing brace") << "close" << none << TextValues{{"name", "A"}} << "{name} zu }";
    QTest::newRow("empty placeholder") << "empty_field" << none << TextValues{{"name", "A"}} << "{name} {}";
    QTest::newRow("numbered placeholder") << "numbered" << none << TextValues{{"name", "A"}} << "{name} {0}";
    QTest::newRow("default is filled too")
        << "nope" << OptionalText("Fehler: {error}") << TextValues{{"error", "kaputt"}} << "Fehler: kaputt";
    // Filling is a single pass: a value that looks like a placeholder is inserted as it is and not
    // looked up again.
    QTest::newRow("value text is not filled again")
        << "greeting" << none << TextValues{{"name", "{name}"}} << "Hallo {name}";
}

void TestTranslator::get() {
    QFETCH(QString, key);
    QFETCH(OptionalText, default_text);
    QFETCH(TextValues, values);
    QFETCH(QString, expected);

    AppFolders folders;
    QJsonObject texts{{"plain", "Nur Text"},
                      {"empty", ""},
                      {"greeting", "Hallo {name}"},
                      {"count", "{n} Laufwerk(e)"},
                      {"auto_error", "Auto-Refresh für {name} fehlgeschlagen: {error}"},
                      {"braces", "{{x}} {name}"},
                      {"open", "Offen {name"},
                      {"close", "{name} zu }"},
                      {"empty_field", "{name} {}"},
                      {"numbered", "{name} {0}"}};
    // Must be written before the translator is created, because the constructor loads the language
    // file.
    folders.write_language("de", texts);
    const Translator translator(QStringLiteral("de"));
    QCOMPARE(translator.get(key, default_text, values), expected);
}

void TestTranslator::load_language_data() {
    QTest::addColumn<QByteArray>("de");
    QTest::addColumn<QByteArray>("en");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected_marker"); // empty: empty catalogue

    const QByteArray de = catalogue_of("de");
    const QByteArray en = catalogue_of("en");
    QTest::newRow("German") << de << en << "de" << "de";
    QTest::newRow("English") << de << en << "en" << "en";
    // Rows with "fr" show the order of the fallback for a code that has no file: English first,
    // and German if English is missing too.
    QTest::newRow("other code falls back to English") << de << en << "fr" << "en";
    QTest::newRow("other code, no English: German") << de << missing << "fr" << "de";
    QTest::newRow("English missing: German") << de << missing << "en" << "de";
    // Falling back depends on the file being absent, not on its content. A broken English file is
    // still the one chosen, and it leaves an empty catalogue although a good German one is there.
    QTest::newRow("English not JSON: no fallback") << de << QByteArray("{\"marker\": ") << "en" << "";
    QTest::newRow("other code, English not JSON") << de << QByteArray("nonsense") << "fr" << "";
    QTest::newRow("all files missing") << missing << missing << "fr" << "";
    QTest::newRow("German missing: English") << missing << en << "de" << "en";
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + de << en << "de" << "";
    // 0xE9 opens a three-byte sequence in UTF-8, but the quote after it is no continuation byte,
    // so the file can't be decoded.
    QTest::newRow("not UTF-8") << QByteArray("{\"marker\": \"d\xE9\"}") << en << "de" << "";
    QTest::newRow("top level not an object") << QByteArray("[\"de\"]") << en << "de" << "";
    // Empty but not null, so the file is written with no bytes in it. `missing` is null and leaves
    // no file at all.
    QTest::newRow("empty file") << QByteArray("") << en << "de" << "";
}

void TestTranslator::load_language() {
    QFETCH(QByteArray, de);
    QFETCH(QByteArray, en);
    QFETCH(QString, code);
    QFETCH(QString, expected_marker);

    AppFolders folders;
    if (!de.isNull())
        folders.write_language_bytes("de", de);
    if (!en.isNull())
        folders.write_language_bytes("en", en);
    // "xx" has no file, so the constructor already goes through the fallback and may fill the
    // catalogue. In the byte-order mark row it loads English, and load_language("de") then has to
    // clear those texts rather than keep them.
    Translator translator(QStringLiteral("xx"));
    translator.load_language(code);
    if (expected_marker.isEmpty()) {
        QVERIFY(translator.translations.isEmpty());
        // With an empty catalogue and no default, the key itself comes back.
        QCOMPARE(translator.get("marker"), QStringLiteral("marker"));
    } else {
        QCOMPARE(translator.get("marker"), expected_marker);
        QCOMPARE(translator.get("greeting", std::nullopt, {{"name", "Bo"}}), QStringLiteral("Hallo Bo"));
    }
}

void TestTranslator::failed_load_forgets_earlier_texts() {
    AppFolders folders;
    folders.write_language_bytes("de", catalogue_of("de"));
    folders.write_language_bytes("en", "{ broken");
    Translator translator(QStringLiteral("de"));
    QCOMPARE(translator.get("marker"), QStringLiteral("de"));
    translator.load_language(QStringLiteral("en"));
    // The German "de" from before must not shine through: the failed load has emptied the
    // catalogue, so the default is used.
    QCOMPARE(translator.get("marker", QStringLiteral("Standard")), QStringLiteral("Standard"));
    QVERIFY(translator.translations.isEmpty());

    // A member that is not text is no text; the others stay usable.
    folders.write_language_bytes("en", "{\"marker\": \"en\", \"count\": 5, \"list\": [\"a\"]}");
    // The same code is loaded a second time and must read the file again, since its content has
    // changed in between.
    translator.load_language(QStringLiteral("en"));
    QCOMPARE(translator.get("marker"), QStringLiteral("en"));
    // The number 5 is not turned into the text "5"; the key counts as unknown and the default
    // applies.
    QCOMPARE(translator.get("count", QStringLiteral("Anzahl")), QStringLiteral("Anzahl"));
}

void TestTranslator::constructor_loads_german() {
    AppFolders folders;
    folders.write_language_bytes("de", catalogue_of("de"));
    folders.write_language_bytes("en", catalogue_of("en"));
    // Both files exist, so German is the constructor's own default here and not the result of a
    // fallback.
    QCOMPARE(Translator().get("marker"), QStringLiteral("de"));
    QCOMPARE(Translator(QStringLiteral("en")).get("marker"), QStringLiteral("en"));
}

QTEST_GUILESS_MAIN(TestTranslator)
#include "test_translator.moc"
