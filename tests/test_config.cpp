/*
 * Checks how IniConfig reads, expands, changes and writes the ini dialect, and how the settings
 * file is found, first made and saved. Many tests feed a short text through parse and look at the
 * values, the written bytes or the kind of AppError thrown; a _data function supplies the rows for
 * the test of the same name. One test also reads its texts with Python's configparser and compares
 * both readings as JSON. Timing and bounding tests build large or hostile texts to show that the
 * work stays limited. Tests that swap in a platform layer must put the default one back.
 */
#include "core/app_paths.h"
#include "core/errors.h"
#include "core/ini_config.h"
#include "platform/platform.h"
#include "support/first_start.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

#include <sys/stat.h>

namespace {

// The AppError of a refused text is let through, as the tests of bad input rely on catching it.
IniConfig parse(const QByteArray& text) {
    IniConfig cfg;
    cfg.read_bytes(text, QStringLiteral("config.ini"));
    return cfg;
}

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// with content that is not empty.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // When QVERIFY fails it leaves only this helper: the test is marked as failed, but the caller
    // runs on. The destructor of the QFile flushes and closes, so the content can be read once the
    // helper returns.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A layer whose application-data base and temporary folder are test folders.
class FolderLayer : public platform::Layer {
public:
    // Both folders are looked up at each call, so a test may change them while the layer is in
    // place.
    QString base;
    QString temp;
    QString app_data_base() const override { return base; }
    QString temp_dir() const override { return temp; }
};

// The reading as the reference script prints it: sections with every key they see, raw and
// expanded, or the error's kind with the bad lines it names.
QJsonObject our_reading(const QByteArray& text) {
    IniConfig cfg;
    try {
        cfg.read_bytes(text, QStringLiteral("config.ini"));
    } catch (const AppError& e) {
        QJsonArray lines;
        if (e.kind() == u"ParsingError" || e.kind() == u"MissingSectionHeaderError") {
            static const QRegularExpression line_re(
                QStringLiteral("\\[line (\\d+)\\]|line: (\\d+)"));
            for (auto it = line_re.globalMatch(e.message()); it.hasNext();) {
                const auto m = it.next();
                lines.append((m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)).toInt());
            }
        }
        return {{"error", e.kind()}, {"lines", lines}};
    }
    QJsonArray sections;
    for (const QString& name : cfg.sections()) {
        QJsonArray keys;
        for (const QString& key : cfg.options(name)) {
            QString expanded;
            try {
                expanded = cfg.get(name, key);
            } catch (const AppError& e) {
                // A value that fails to expand does not spoil the reading: '!' and the error's
                // kind take its place, so 'v = 50%' gives '!InterpolationSyntaxError' beside the
                // raw text.
                expanded = u'!' + e.kind();
            }
            keys.append(QJsonArray{key, cfg.get_raw(name, key).value(), expanded});
        }
        sections.append(QJsonArray{name, keys});
    }
    return {{"sections", sections}};
}

// Python's configparser with the dialect's settings, on the same bytes, one reading per text
// in one run of the script; empty when python3 cannot run.
QList<QJsonObject> reference_readings(const QList<QByteArray>& texts) {
    QTemporaryDir dir;
    // A single run for all texts saves starting Python once per row. The files are numbered by
    // position and passed in that order, because the caller pairs reading i with text i.
    QStringList args{QStringLiteral(VELMORA_SOURCE_DIR "/tests/support/configparser_reading.py")};
    for (qsizetype i = 0; i < texts.size(); ++i) {
        args << dir.filePath(QString::number(i) + QStringLiteral(".ini"));
        write_all(args.last(), texts.at(i));
    }
    QProcess python;
    python.start(QStringLiteral("python3"), args);
    // Covers a python3 that does not start, a run past 60 seconds and a script that reports
    // failure; the empty list then fails the size check of the caller.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    QList<QJsonObject> readings;
    for (const QJsonValue& v : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        readings << v.toObject();
    return readings;
}

// Ten levels, each naming the level below `fan_out` times, over a leaf of `leaf`.
QByteArray fan_out_file(int fan_out, const QByteArray& leaf) {
    // The top level l9 holds fan_out to the ninth power copies of the leaf: with a fan-out of 2,
    // l1 has 2, l2 has 4 and l9 has 512.
    QByteArray text = "[general]\nl0 = " + leaf + "\n";
    for (int level = 1; level <= 9; ++level) {
        text += "l" + QByteArray::number(level) + " = ";
        for (int i = 0; i < fan_out; ++i)
            text += "%(l" + QByteArray::number(level - 1) + ")s";
        text += "\n";
    }
    return text;
}

// Short keys, `count` of them, spread over sections of `per_section` keys.
QByteArray many_keys(int count, int per_section, bool with_defaults) {
    QByteArray text;
    text.reserve(count * 16);
    // With defaults each value goes through two references: k0 = v0%(d0)s takes d0 = %(base)s/%%
    // and comes out as v0/srv/%. DEFAULT grows with count, 12500 such keys for 50000 values, so
    // work repeated for all of them in each section would show in the time.
    if (with_defaults) {
        text += "[DEFAULT]\nbase = /srv\n";
        for (int i = 0; i < count / 4; ++i)
            text += "d" + QByteArray::number(i) + " = %(base)s/%%\n";
    }
    for (int i = 0; i < count; ++i) {
        // The key number starts again at k0 in each section, so no section holds a key twice. A
        // per_section above count gives the single section s0.
        if (i % per_section == 0)
            text += "[s" + QByteArray::number(i) + "]\n";
        text += "k" + QByteArray::number(i % per_section) + " = v" + QByteArray::number(i) +
                (with_defaults ? "%(d0)s\n" : "\n");
    }
    return text;
}

// The best of three: one read and the check of every value an import makes.
qint64 read_nanoseconds(const QByteArray& text) {
    // Starts at the largest value so that the first run replaces it. The minimum is kept because
    // other load on the machine can only lengthen a run.
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        // The config is a temporary, so building it, checking it and destroying it all fall inside
        // the measured time.
        parse(text).check_every_value();
        best = std::min(best, clock.nsecsElapsed());
    }
    return best;
}

} // namespace

class TestConfig : public QObject {
    Q_OBJECT
    // The reference script runs once for all rows of the comparison.
    QList<QByteArray> reference_texts;
    // Keyed by the text itself, so a row finds its reading without knowing its own number.
    QHash<QByteArray, QJsonObject> references;

private Q_SLOTS:
    void reading_data();
    void reading();
    void rejected_files_data();
    void rejected_files();
    void errors_never_quote_a_line();
    void writer_round_trip_data();
    void writer_round_trip();
    void expansion_data();
    void expansion();
    void expansion_is_bounded_data();
    void expansion_is_bounded();
    void storing_refuses_what_would_not_load_data();
    void storing_refuses_what_would_not_load();
    void agrees_with_the_reference_reading_data();
    void agrees_with_the_reference_reading();
    void reading_is_linear_data();
    void reading_is_linear();
    void check_of_every_value_is_bounded();
    void booleans_data();
    void booleans();
    void order_of_sections_and_keys();
    void default_section();
    void first_start_content();
    void existing_file_is_not_overwritten();
    void missing_folder_fails_the_first_write();
    void failed_save_keeps_previous_file();
    void saved_file_is_private();
    void resolve_ini_path_data();
    void resolve_ini_path();
    void app_data_dir_fallback();
    void store_build();
};

// Each case: file text, section, key, expected raw value ("<missing>" when absent).
void TestConfig::reading_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("colon delimiter, upper-case key")
        << QByteArray("[s]\nKey_File: C:\\keys\\id\n") << "s" << "key_file" << "C:\\keys\\id";
    QTest::newRow("first delimiter splits") << QByteArray("[s]\na = b = c : d\n") << "s" << "a" << "b = c : d";
    // Whichever delimiter comes first splits the line, so the colon wins over the later equals
    // sign: key 'host', value 'port=1'.
    QTest::newRow("colon before equals") << QByteArray("[s]\nhost:port=1\n") << "s" << "host" << "port=1";
    QTest::newRow("empty value") << QByteArray("[s]\nkey_file = \n") << "s" << "key_file" << "";
    QTest::newRow("no inline comments") << QByteArray("[s]\npass = ab;cd #x\n") << "s" << "pass" << "ab;cd #x";
    QTest::newRow("comments and blanks skipped")
        << QByteArray("# top\n[s]\n\n  ; c\na = 1\n# c\n") << "s" << "a" << "1";
    QTest::newRow("CR line ends") << QByteArray("[s]\ra = 1\rb = 2\r") << "s" << "b" << "2";
    QTest::newRow("CRLF line ends") << QByteArray("[s]\r\na = 1\r\n") << "s" << "a" << "1";
    // Each continued line loses its indent, be it blanks or a tab, and is joined to the value with
    // LF.
    QTest::newRow("continuation joined") << QByteArray("[s]\na = one\n  two\n\tthree\nb = x\n") << "s" << "a"
                                         << "one\ntwo\nthree";
    QTest::newRow("blank line inside value kept")
        << QByteArray("[s]\na = one\n\n  two\n") << "s" << "a" << "one\n\ntwo";
    QTest::newRow("trailing blank lines dropped") << QByteArray("[s]\na = one\n  two\n\n\n") << "s" << "a"
                                                  << "one\ntwo";
    // The indent decides before the delimiter does: 'b = 2' is the second line of a and not a key
    // of its own.
    QTest::newRow("indented key line after value is continuation")
        << QByteArray("[s]\na = 1\n    b = 2\n") << "s" << "a" << "1\nb = 2";
    QTest::newRow("header keeps case and blanks")
        << QByteArray("[target:My Box]\nletter = X:\n") << "target:My Box" << "letter" << "X:";
    // The header reaches to the last bracket of the line, so the name keeps the inner one.
    QTest::newRow("text after last bracket ignored")
        << QByteArray("[a]b] junk\nk = v\n") << "a]b" << "k" << "v";
    QTest::newRow("name with second colon")
        << QByteArray("[target:a:b]\nk = v\n") << "target:a:b" << "k" << "v";
    // Two section names and keys that join to the same text are still different keys.
    QTest::newRow("NUL in names") << QByteArray("[a\0b]\nc = 1\n[a]\nb\0c = 2\n", 24) << "a"
                                  << QStringLiteral("b") + QChar(0) + QStringLiteral("c") << "2";
    QTest::newRow("absent key") << QByteArray("[s]\na = 1\n") << "s" << "b" << "<missing>";
}

void TestConfig::reading() {
    QFETCH(QByteArray, text);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const IniConfig cfg = parse(text);
    QVERIFY(cfg.has_section(section));
    // Raw means before references are expanded. An absent key gives an empty optional, which
    // value_or turns into the marker used in the table. A key that exists must also be found when
    // it is asked for in upper case.
    const auto raw = cfg.get_raw(section, key);
    QCOMPARE(raw.value_or(QStringLiteral("<missing>")), value);
    if (raw)
        QCOMPARE(cfg.get_raw(section, key.toUpper()).value(), value);
}

void TestConfig::rejected_files_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("line before any header") << QByteArray("a = 1\n[s]\n") << "MissingSectionHeaderError" << "line: 1";
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[general]\na = 1\n") << "MissingSectionHeaderError"
                                     << "line: 1";
    QTest::newRow("empty brackets are no header") << QByteArray("[]\na = 1\n") << "MissingSectionHeaderError"
                                                  << "line: 1";
    QTest::newRow("bad lines collected") << QByteArray("[s]\njunk\na = 1\nmore junk\n") << "ParsingError"
                                         << "[line 4]";
    QTest::newRow("empty key") << QByteArray("[s]\n = 1\n") << "ParsingError" << "[line 2]";
    QTest::newRow("section twice") << QByteArray("[general]\na = 1\n[general]\n") << "DuplicateSectionError"
                                   << "general";
    // Where the reference reading merges, the dialect refuses.
    QTest::newRow("DEFAULT twice")
        << QByteArray("[DEFAULT]\na = 1\n[s]\n[DEFAULT]\nb = 2\n") << "DuplicateSectionError"
        << "[line 4]: section 'DEFAULT'";
    // Keys are lowered before they are compared, so letter and LETTER are one key.
    QTest::newRow("key twice after lower-casing") << QByteArray("[s]\nletter = X:\nLETTER = Y:\n")
                                                  << "DuplicateOptionError" << "letter";
    QTest::newRow("not UTF-8") << QByteArray("[s]\na = \xff\xfe\n") << "UnicodeDecodeError" << "UTF-8";
    // A line with an empty key is still a key line: it ends the value of the key before, and
    // a second empty key is a duplicate.
    QTest::newRow("indented header below an empty key")
        << QByteArray("[s]\na = 1\n= 2\n  [s]\n") << "DuplicateSectionError" << "'s'";
    QTest::newRow("empty key twice") << QByteArray("[s]\n= 1\n: 2\n") << "DuplicateOptionError" << "[line 3]";
    QTest::newRow("indented line below an empty key continues nothing")
        << QByteArray("[s]\na = 1\n= 2\n  b\nc\n") << "ParsingError" << "[line 3]\n\t[line 4]\n\t[line 5]";
}

void TestConfig::rejected_files() {
    QFETCH(QByteArray, text);
    QFETCH(QString, kind);
    QFETCH(QString, mentions);
    try {
        parse(text);
        QFAIL("the file was accepted");
    } catch (const AppError& e) {
        QCOMPARE(e.kind(), kind);
        QVERIFY2(e.message().contains(mentions), qPrintable(e.message()));
    }
}

// A broken line may be a password that lost its key: errors name lines by number only.
void TestConfig::errors_never_quote_a_line() {
    const QByteArray secret = "Zm0fVhAnYOKpF9MdvD1pNrJjhYFvTG";
    // The first text has the value before any header, the second lacks the delimiter after the
    // key, so both kinds of error that list line numbers are tried.
    for (const QByteArray& text : {QByteArray("pass = ") + secret + "\n[s]\n",
                                   QByteArray("[target:a]\npass ") + secret + "\n"}) {
        try {
            parse(text);
            QFAIL("the file was accepted");
        } catch (const AppError& e) {
            QVERIFY2(!e.message().contains(QString::fromLatin1(secret)), qPrintable(e.message()));
            // The number has to stay in the message, as it is the user's way to find the broken
            // line.
            QVERIFY2(e.message().contains(QStringLiteral("line")), qPrintable(e.message()));
        }
    }
}

// Reading a file and writing it back gives the writer's layout.
void TestConfig::writer_round_trip_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    // Comments are lost, keys are lowered, the delimiter becomes ' = ' and a blank line ends each
    // section. CRLF is written whatever the input had.
    QTest::newRow("normalised layout") << QByteArray("# c\n[general]\nRclone_Path:rclone.exe\n\n[target:x]\nkey_file=\n")
                                       << QByteArray("[general]\r\nrclone_path = rclone.exe\r\n\r\n"
                                                     "[target:x]\r\nkey_file = \r\n\r\n");
    // A continued line is written with a tab before it; without an indent it would be read back as
    // a line of its own.
    QTest::newRow("multi-line value") << QByteArray("[s]\na = one\n two\n")
                                      << QByteArray("[s]\r\na = one\r\n\ttwo\r\n\r\n");
    // Writing uses the raw text. Were the values expanded first, 50%% would be stored as 50% and
    // could no longer be expanded after the next reading.
    QTest::newRow("percent kept as stored") << QByteArray("[s]\na = 50%%\nb = %(a)s\n")
                                            << QByteArray("[s]\r\na = 50%%\r\nb = %(a)s\r\n\r\n");
    QTest::newRow("DEFAULT first") << QByteArray("[s]\na = 1\n[DEFAULT]\nd = 2\n")
                                   << QByteArray("[DEFAULT]\r\nd = 2\r\n\r\n[s]\r\na = 1\r\n\r\n");
    QTest::newRow("other sections and unknown prefixes kept")
        << QByteArray("[Target:a]\nx = 1\n[misc]\ny = 2\n")
        << QByteArray("[Target:a]\r\nx = 1\r\n\r\n[misc]\r\ny = 2\r\n\r\n");
    QTest::newRow("non-ASCII") << QByteArray("[target:Büro]\npath = /Größe\n")
                               << QByteArray("[target:Büro]\r\npath = /Größe\r\n\r\n");
}

void TestConfig::writer_round_trip() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    const QByteArray written = parse(input).write();
    QCOMPARE(written, output);
    // The written layout must be stable: reading it and writing it again changes nothing, so
    // repeated saves do not alter the file.
    QCOMPARE(parse(written).write(), output);
}

void TestConfig::expansion_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // "!Kind" when the read fails
    // Ends inside [s], so each row only adds its own lines to that section.
    const QByteArray base = "[DEFAULT]\nroot = /srv\n[s]\nuser = bob\nhost = h.example\n";
    QTest::newRow("double percent") << base + "v = 50%%\n" << "v" << "50%";
    QTest::newRow("references in own section") << base + "v = %(user)s@%(HOST)s\n" << "v" << "bob@h.example";
    QTest::newRow("reference into DEFAULT") << base + "v = %(root)s/x\n" << "v" << "/srv/x";
    // v takes a, which takes user: <%(a)s> becomes <%(user)s> and then <bob>.
    QTest::newRow("nested reference") << base + "a = %(user)s\nv = <%(a)s>\n" << "v" << "<bob>";
    QTest::newRow("lone percent") << base + "v = 50%\n" << "v" << "!InterpolationSyntaxError";
    QTest::newRow("percent then letter") << base + "v = %d\n" << "v" << "!InterpolationSyntaxError";
    QTest::newRow("missing reference") << base + "v = %(nope)s\n" << "v" << "!InterpolationMissingOptionError";
    QTest::newRow("bad reference") << base + "v = %(user\n" << "v" << "!InterpolationSyntaxError";
    QTest::newRow("self reference too deep") << base + "v = %(v)s\n" << "v" << "!InterpolationDepthError";
}

void TestConfig::expansion() {
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // This parse must succeed for the failing rows too: a broken reference is an error when the
    // value is expanded, not when the file is read.
    const IniConfig cfg = parse(text);
    // A leading '!' in the table marks an expected error; mid(1) strips it off again to compare
    // the kind.
    if (!expected.startsWith(u'!')) {
        QCOMPARE(cfg.get(QStringLiteral("s"), key), expected);
        return;
    }
    try {
        cfg.get(QStringLiteral("s"), key);
        QFAIL("the read succeeded");
    } catch (const AppError& e) {
        QCOMPARE(e.kind(), expected.mid(1));
    }
    // Only the read of that value fails: a fallback does not hide a broken value.
    QVERIFY_THROWS_EXCEPTION(AppError, cfg.get(QStringLiteral("s"), key, QStringLiteral("x")));
}

// Hostile references: the work stays bounded and the error says what happened.
void TestConfig::expansion_is_bounded_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<qsizetype>("size");   // of the expanded value; -1 when the read fails
    QTest::addColumn<QString>("mentions"); // in the error
    // 8^9 copies of the leaf: about 134 million characters if nothing stopped it.
    QTest::newRow("fan-out past 64 KiB")
        << fan_out_file(8, "x") << "l9" << qsizetype(-1) << "65536";
    // The result is empty, so a limit on its length cannot stop this one. Following each reference
    // singly would mean 40^9 visits to the leaf, about 2.6 times 10^14, and the test would not
    // end.
    QTest::newRow("fan-out of empty leaves") << fan_out_file(40, "") << "l9" << qsizetype(0) << "";
    // 3^9 = 19683 copies of one character.
    QTest::newRow("fan-out just under the cap")
        << fan_out_file(3, "x") << "l9" << qsizetype(19683) << "";
    // 2^9 = 512 copies of 128 characters make 65536, which is still allowed; the next row adds a
    // dot to reach 65537.
    QTest::newRow("exactly 64 KiB")
        << fan_out_file(2, QByteArray(128, 'x')) << "l9" << qsizetype(65536) << "";
    // The error must name v, the value that went past the limit, and not l9, where nearly all of
    // its length comes from.
    QTest::newRow("one character past")
        << fan_out_file(2, QByteArray(128, 'x')) + "v = %(l9)s.\n"
        << "v" << qsizetype(-1) << "option 'v' in section 'general'";
    // There is no reference here at all: the limit holds for plain text as well. The file still
    // loads, and the error comes when the value is read.
    QTest::newRow("a stored value past the cap")
        << "[general]\nv = " + QByteArray(70000, 'x') + "\n"
        << "v" << qsizetype(-1) << "65536";
}

void TestConfig::expansion_is_bounded() {
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(qsizetype, size);
    QFETCH(QString, mentions);
    const IniConfig cfg = parse(text);
    if (size >= 0) {
        QCOMPARE(cfg.get(QStringLiteral("general"), key).size(), size);
        // The whole check has to pass as well, which covers the lower levels along with the key
        // asked for.
        cfg.check_every_value();
        return;
    }
    // Reading one value and checking all of them must stop with the same kind of error. The
    // std::function wrappers give the two lambdas one type, which the braced list needs.
    for (const auto& check :
         {std::function<void()>([&] { cfg.get(QStringLiteral("general"), key); }),
          std::function<void()>([&] { cfg.check_every_value(); })}) {
        try {
            check();
            QFAIL("the expansion succeeded");
        } catch (const AppError& e) {
            // Fails as a too-deep reference does.
            QCOMPARE(e.kind(), QStringLiteral("InterpolationDepthError"));
            QVERIFY2(e.message().contains(mentions), qPrintable(e.message()));
        }
    }
}

// A value the reader could not read back is never stored.
void TestConfig::storing_refuses_what_would_not_load_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("stored");
    QTest::newRow("lone percent") << "50%" << false;
    QTest::newRow("percent then letter") << "%x" << false;
    // A CR ends a line for the reader, so a value holding one would not come back as it was
    // stored.
    QTest::newRow("CR") << "a\rb" << false;
    QTest::newRow("CR LF") << "a\r\nb" << false;
    QTest::newRow("trailing CR") << "C:\\keys\\id\r" << false;
    // Text with valid percent syntax is taken as it is; nothing is escaped on the way in.
    QTest::newRow("escaped percent and reference") << "50%% of %(a)s" << true;
    QTest::newRow("LF") << "one\ntwo" << true;
}

void TestConfig::storing_refuses_what_would_not_load() {
    QFETCH(QString, value);
    QFETCH(bool, stored);
    IniConfig cfg = parse("[s]\na = 1\n");
    const QString s = QStringLiteral("s");
    if (!stored) {
        // Three ways in are tried: a key that exists, a new key and a whole section. The bytes
        // compared afterwards show that a refusal changes nothing, so replace_section must not
        // drop the old keys before the new values are accepted.
        QVERIFY_THROWS_EXCEPTION(AppError, cfg.set(s, QStringLiteral("a"), value));
        QVERIFY_THROWS_EXCEPTION(AppError, cfg.set(s, QStringLiteral("b"), value));
        QVERIFY_THROWS_EXCEPTION(AppError, cfg.replace_section(s, {{QStringLiteral("a"), value}}));
        QCOMPARE(cfg.write(), QByteArray("[s]\r\na = 1\r\n\r\n"));
        return;
    }
    cfg.set(s, QStringLiteral("b"), value);
    // LF can be stored because the writer turns it into a continued line. The trip through the
    // written bytes must give back the same raw value.
    const IniConfig again = parse(cfg.write());
    QCOMPARE(again.get_raw(s, QStringLiteral("b")).value(), value);
    // A missing section is an error; set does not create it on the way.
    QVERIFY_THROWS_EXCEPTION(AppError, cfg.set(QStringLiteral("nope"), QStringLiteral("a"), QStringLiteral("1")));
}

// Where the dialect is silent, Python's configparser with the dialect's settings is the
// reference reading: the same sections, keys, raw and expanded values, or the same error and
// bad lines.
void TestConfig::agrees_with_the_reference_reading_data() {
    QTest::addColumn<QByteArray>("text");
    // Both are emptied together, since readings left over from before would keep the test from
    // running the script for the new texts.
    reference_texts.clear();
    references.clear();
    auto row = [this](const char* name, const QByteArray& text) {
        QTest::newRow(name) << text;
        reference_texts << text;
    };
    // Takes the length from the view, so NULs survive. Literals that contain one need the sv
    // suffix, because a view made from a plain literal ends at the first NUL.
    auto bytes = [](std::string_view v) { return QByteArray(v.data(), qsizetype(v.size())); };
    using namespace std::literals;
    // The literal is split after \x1e because a hex escape takes in all hex digits that follow it,
    // and \x1e1 would be read as one character.
    row("information separators are blanks", bytes("[s]\n\x1c a \x1d= \x1e"
                                                   "1\x1f\n\x1f\n"));
    row("a separator indents a continuation", bytes("[s]\na = 1\n\x1c"
                                                    "more\n"));
    row("a key of separators only", bytes("[s]\n\x1c\x1d = 1\n"));
    row("other Unicode blanks",
        QByteArray("[s]\n\u00a0a\u3000=\u2003b\u00a0\n\u2028\u2029c = \u0085x\u0085y\u202f\n"));
    row("vertical tab and form feed", QByteArray("[s]\n\va\f= 1\v\n\f  2\n"));
    row("zero-width space is no blank", QByteArray("[s]\n\u200ba = 1\n\u200b\n"));
    row("NUL in names that join alike", bytes("[a\0b]\nc = 1\n[a]\nb\0c = 2\n"sv));
    row("the same key in two sections", QByteArray("[a]\nk = 1\n[b]\nK = 2\n"));
    row("NUL key twice", bytes("[s]\na\0 = 1\nA\0 = 2\n"sv));
    row("blank lines inside and after a value", QByteArray("[s]\na = 1\n\n\n  2\n\n \n"));
    row("comment inside a continued value", QByteArray("[s]\na = 1\n  # c\n  2\n"));
    row("indented key lines", QByteArray("[s]\n  a = 1\n   b\n  c = 2\n\td = 3\n"));
    row("continuation after a bad line", QByteArray("[s]\na = 1\njunk\n  more\nfoo\n"));
    // The indented [t] belongs to the value of a, so the [t] below it is the first header of that
    // name and no duplicate.
    row("header indented below a value", QByteArray("[s]\na = 1\n  [t]\n[t]\nb = 2\n"));
    row("header with text after the last bracket", QByteArray("[a] x ]y\nk=v\n[ b ]\n"));
    row("line ends of all kinds", QByteArray("[s]\ra = 1\r  b\r\n\r\nc = 2\n\r  d\r"));
    row("delimiters in values, blanks in keys", QByteArray("[s]\na b : c = d\n e\tf=:\n"));
    row("empty brackets", QByteArray("[]\n[s]\n"));
    row("byte-order mark", QByteArray("\xEF\xBB\xBF[s]\n"));
    // DEFAULT also applies to sections that stand above it: v comes out as x%!
    row("DEFAULT after the section", QByteArray("[s]\nv = %(d)s!\n[DEFAULT]\nd = x%%\n"));
    row("DEFAULT key twice", QByteArray("[DEFAULT]\na = 1\nA = 2\n[s]\n"));
    // a becomes bob@/srv and b becomes bob@/srv%. The keys c to h each break in their own way: an
    // unclosed name, an unknown one, a lone percent sign, an empty name, a wrong ending and a self
    // reference. Each failure stays with its own key.
    row("references of every kind",
        QByteArray("[DEFAULT]\nbase = /srv\n[s]\nU = bob\na = %(u)s@%(BASE)s\nb = %(a)s%%\n"
                   "c = %(b\nd = %(zz)s\ne = 50%\nf = %()s\ng = %(a)x\nh = %(h)s\n"));
    // The key being read is the first level, so l9 reaches l0 at level 10 and succeeds, while l10
    // would need an eleventh. The %% in l0 matters: configparser goes down a level only for values
    // that contain a percent sign.
    row("ten levels deep, and eleven",
        QByteArray("[s]\nl0 = x%%\nl1 = %(l0)s\nl2 = %(l1)s\nl3 = %(l2)s\nl4 = %(l3)s\n"
                   "l5 = %(l4)s\nl6 = %(l5)s\nl7 = %(l6)s\nl8 = %(l7)s\nl9 = %(l8)s\n"
                   "l10 = %(l9)s\n"));
    // In l9, l8 is first used at level 2 and reaches x at level 4. By way of l7 it comes up again
    // at level 9, and x at level 11, which is too deep. A result remembered from the first use
    // must therefore take its depth into account.
    row("a reference used twice at two depths",
        QByteArray("[s]\nx = %%\nm = %(x)s\nl1 = %(m)s%(l8)s\nl2 = %(l1)s\nl3 = %(l2)s\n"
                   "l4 = %(l3)s\nl5 = %(l4)s\nl6 = %(l5)s\nl7 = %(l6)s\nl8 = %(m)s\n"
                   "l9 = %(l8)s%(l7)s\nl10 = %(l9)s\n"));
    // Small enough for the reference, which expands every reference anew.
    row("fan-out of empty leaves", fan_out_file(3, ""));
    // Lowering has to go beyond ASCII: Ä, Ö and Σ have lower-case forms, while ß is one already.
    row("non-ASCII keys", QByteArray("[s]\nÄÖß = 1\nΣ = 2\n"));
}

void TestConfig::agrees_with_the_reference_reading() {
    QFETCH(QByteArray, text);
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        QSKIP("python3 is not installed: no reference reading");
    // The first row to get here runs the script for all rows. Should it fail, the hash stays empty
    // and the next row tries again.
    if (references.isEmpty()) {
        const QList<QJsonObject> readings = reference_readings(reference_texts);
        QVERIFY2(readings.size() == reference_texts.size(), "the reference script failed");
        for (qsizetype i = 0; i < readings.size(); ++i)
            references.insert(reference_texts.at(i), readings.at(i));
    }
    const QJsonObject reference = references.value(text);
    // Comparing JSON text makes a mismatch readable in the output. QJsonObject keeps its names
    // sorted, so the order of insertion has no effect.
    QCOMPARE(QJsonDocument(our_reading(text)).toJson(), QJsonDocument(reference).toJson());
}

// Four times the input must not take much more than four times as long: a reading that is
// quadratic somewhere takes sixteen times.
void TestConfig::reading_is_linear_data() {
    QTest::addColumn<int>("per_section");
    QTest::addColumn<bool>("with_defaults");
    QTest::newRow("one key a section") << 1 << false;
    // 1000000 is above the larger count of 200000, so all keys land in one section.
    QTest::newRow("many keys a section") << 1000000 << false;
    // The larger text has 20000 sections over 50000 default keys. Copying DEFAULT into each
    // section would take a thousand million steps.
    QTest::newRow("sections under a large DEFAULT") << 10 << true;
}

void TestConfig::reading_is_linear() {
    QFETCH(int, per_section);
    QFETCH(bool, with_defaults);
    const QByteArray small = many_keys(50000, per_section, with_defaults);
    const QByteArray large = many_keys(200000, per_section, with_defaults);
    // The time limit below assumes four times the bytes. A heading that appears once in each text
    // does not grow with count, which the 64 bytes allow for.
    QVERIFY(large.size() >= 4 * small.size() - 64);
    (void)read_nanoseconds(small); // warm up
    const qint64 small_ns = read_nanoseconds(small);
    // If the small text takes 100 ms, the large one must stay under 9 * 100 + 20 = 920 ms; linear
    // work needs about 400 and quadratic work about 1600. The fixed 20 ms keeps very short runs
    // from failing by chance.
    const qint64 large_ns = read_nanoseconds(large);
    // Slack for caches and allocators, far below the sixteen of a quadratic reading.
    QVERIFY2(large_ns < 9 * small_ns + 20'000'000,
             qPrintable(QStringLiteral("%1 ms for %2 bytes, %3 ms for %4 bytes")
                            .arg(small_ns / 1e6)
                            .arg(small.size())
                            .arg(large_ns / 1e6)
                            .arg(large.size())));
}

// Every section overriding a name that a large DEFAULT refers to would make every DEFAULT
// value expand anew in every section: the check stops instead of holding the window.
void TestConfig::check_of_every_value_is_bounded() {
    // 4000 sections times 4000 default keys make 16 million values to check. DEFAULT has no k
    // itself, so each of its keys takes the k of the section it is read through.
    QByteArray text = "[DEFAULT]\n";
    for (int i = 0; i < 4000; ++i)
        text += "d" + QByteArray::number(i) + " = %(k)s\n";
    for (int i = 0; i < 4000; ++i)
        text += "[s" + QByteArray::number(i) + "]\nk = v\n";
    const IniConfig cfg = parse(text);
    // A single read from the same config still works: the limit belongs to the check of all values
    // together.
    QCOMPARE(cfg.get(QStringLiteral("s3999"), QStringLiteral("d3999")), QStringLiteral("v"));
    try {
        cfg.check_every_value();
        QFAIL("the check ran to its end");
    } catch (const AppError& e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("Too many references")),
                 qPrintable(e.message()));
    }
}

void TestConfig::booleans_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("expected"); // -1: fails
    for (const char* w : {"1", "yes", "true", "on", "On", "TRUE", "Yes"})
        QTest::newRow(w) << QString::fromLatin1(w) << 1;
    for (const char* w : {"0", "no", "false", "off", "OFF", "No"})
        QTest::newRow(w) << QString::fromLatin1(w) << 0;
    for (const char* w : {"", "2", "y", "enabled", " true"})
        QTest::newRow(qPrintable(QStringLiteral("bad '%1'").arg(QString::fromLatin1(w)))) << QString::fromLatin1(w)
                                                                                         << -1;
}

void TestConfig::booleans() {
    QFETCH(QString, word);
    QFETCH(int, expected);
    IniConfig cfg = parse("[target:a]\n");
    // The word is set in memory, so ' true' keeps its leading blank, which reading from a file
    // would strip.
    cfg.set(QStringLiteral("target:a"), QStringLiteral("auto_refresh"), word);
    if (expected < 0) {
        try {
            cfg.get_boolean(QStringLiteral("target:a"), QStringLiteral("auto_refresh"), false);
            QFAIL("accepted");
        } catch (const AppError& e) {
            QVERIFY(e.message().contains(word));
        }
    } else {
        // The fallback is false here, so a true can come only from the stored word. The last check
        // asks for an absent key, where the fallback is the answer.
        QCOMPARE(cfg.get_boolean(QStringLiteral("target:a"), QStringLiteral("auto_refresh"), false),
                 expected == 1);
    }
    QCOMPARE(cfg.get_boolean(QStringLiteral("target:a"), QStringLiteral("absent"), true), true);
}

void TestConfig::order_of_sections_and_keys() {
    IniConfig cfg = parse("[general]\na = 1\n[target:x]\nletter = X:\nhost = h\n[target:y]\nletter = Y:\n");
    // An existing key is found whatever its case and keeps its place, while a new key goes to the
    // end of the section.
    cfg.set(QStringLiteral("target:x"), QStringLiteral("Letter"), QStringLiteral("W:"));
    cfg.set(QStringLiteral("target:x"), QStringLiteral("user"), QStringLiteral("u"));
    cfg.add_section(QStringLiteral("target:z"));
    QVERIFY_THROWS_EXCEPTION(AppError, cfg.add_section(QStringLiteral("target:y")));
    // The section stays where it is though its keys are exchanged: y is still written before z,
    // and its keys follow the order of the new list.
    cfg.replace_section(QStringLiteral("target:y"), {{QStringLiteral("type"), QStringLiteral("dropbox")},
                                                     {QStringLiteral("Letter"), QStringLiteral("Y:")}});
    QCOMPARE(cfg.write(), QByteArray("[general]\r\na = 1\r\n\r\n"
                                     "[target:x]\r\nletter = W:\r\nhost = h\r\nuser = u\r\n\r\n"
                                     "[target:y]\r\ntype = dropbox\r\nletter = Y:\r\n\r\n"
                                     "[target:z]\r\n\r\n"));
    // z moves from last to second place.
    cfg.set_section_order({QStringLiteral("general"), QStringLiteral("target:z"), QStringLiteral("target:x"),
                           QStringLiteral("target:y")});
    QCOMPARE(cfg.sections(), (QStringList{QStringLiteral("general"), QStringLiteral("target:z"),
                                          QStringLiteral("target:x"), QStringLiteral("target:y")}));
    // A list that leaves sections out is refused, so a reordering cannot lose any.
    QVERIFY_THROWS_EXCEPTION(AppError, cfg.set_section_order({QStringLiteral("general")}));
    QVERIFY(cfg.remove_section(QStringLiteral("target:z")));
    // The result tells whether there was a section to remove, so a second call gives false and
    // does not throw.
    QVERIFY(!cfg.remove_section(QStringLiteral("target:z")));
}

void TestConfig::default_section() {
    const IniConfig cfg = parse("[DEFAULT]\nport = 2222\n[target:a]\nhost = h\n");
    // DEFAULT is not listed as a section, but its keys can be read through each section and come
    // after the section's own in options().
    QCOMPARE(cfg.sections(), QStringList{QStringLiteral("target:a")});
    QCOMPARE(cfg.get(QStringLiteral("target:a"), QStringLiteral("port")), QStringLiteral("2222"));
    QCOMPARE(cfg.options(QStringLiteral("target:a")), (QStringList{QStringLiteral("host"), QStringLiteral("port")}));
    // Raw items are the section's own, so copying a section does not bake defaults into it.
    QCOMPARE(cfg.raw_items(QStringLiteral("target:a")).size(), 1);
}

void TestConfig::first_start_content() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    ensure_default_ini(path);
    QCOMPARE(read_all(path), kFirstStartConfig);
    // Loading the fresh file shows that the first-start text is itself valid in the dialect.
    const IniConfig cfg = load_ini(path);
    QCOMPARE(cfg.sections(), (QStringList{QStringLiteral("general"), QStringLiteral("target:web"),
                                          QStringLiteral("target:server")}));
    QCOMPARE(cfg.get(QStringLiteral("target:web"), QStringLiteral("key_file")), QString());
}

void TestConfig::existing_file_is_not_overwritten() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    // This content differs from the first-start text, so an overwrite would show.
    write_all(path, "[general]\r\n");
    ensure_default_ini(path);
    QCOMPARE(read_all(path), QByteArray("[general]\r\n"));
    // Something other than a file there also counts as existing.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub.ini")));
    ensure_default_ini(dir.filePath(QStringLiteral("sub.ini")));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("sub.ini"))).isDir());
}

void TestConfig::missing_folder_fails_the_first_write() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/config.ini"));
    // There is no file to load and no folder to put a first one in. The call has to fail and must
    // not create the folder.
    QVERIFY_THROWS_EXCEPTION(AppError, load_ini(path));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

void TestConfig::failed_save_keeps_previous_file() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    ensure_default_ini(path);
    IniConfig cfg = load_ini(path);
    cfg.set(QStringLiteral("general"), QStringLiteral("rclone_path"), QStringLiteral("/opt/rclone"));
    // A folder that refuses new files makes the save fail before the old file is touched.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0500) == 0);
    const bool root = ::geteuid() == 0;
    if (!root)
        QVERIFY_THROWS_EXCEPTION(AppError, save_ini(path, cfg));
    // The mode is put back before the checks go on, as the later save and the removal of the
    // temporary folder need write access.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);
    QCOMPARE(read_all(path), kFirstStartConfig);
    // Root ignores folder modes: the same protection is shown with a path that is a folder.
    const QString blocked = dir.filePath(QStringLiteral("blocked.ini"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("blocked.ini")));
    QVERIFY_THROWS_EXCEPTION(AppError, save_ini(blocked, cfg));
    QVERIFY(QFileInfo(blocked).isDir());
    // The change stays in memory and a later save writes it whole.
    save_ini(path, cfg);
    QVERIFY(read_all(path).contains("rclone_path = /opt/rclone\r\n"));
    // A visible leftover of a failed save would turn up in this list; blocked.ini does not, being
    // a folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("config.ini")});
}

void TestConfig::saved_file_is_private() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    ensure_default_ini(path);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask removes the file type bits, so only the permissions are compared: read and write
    // for the owner, nothing for others.
    QCOMPARE(st.st_mode & 0777, 0600u);
}

void TestConfig::resolve_ini_path_data() {
    QTest::addColumn<QString>("base");        // relative to the temp dir
    QTest::addColumn<bool>("beside");         // config.ini in the program folder
    QTest::addColumn<bool>("developer");      // config.ini in the developer folder
    QTest::addColumn<bool>("with_developer"); // the build has a developer folder
    QTest::addColumn<QString>("expected");    // "app", "base" or "dev"
    // The rows follow the order of choice: a store path first, then a file beside the program,
    // then one in the developer folder, and last the application-data folder.
    QTest::newRow("store path wins over file beside") << "WindowsApps/pkg" << true << true << true << "app";
    // The name WindowsApps is matched with its case, so this is an ordinary path and the file
    // beside the program decides.
    QTest::newRow("other case is no store path") << "windowsapps/pkg" << true << false << true << "base";
    QTest::newRow("file beside program") << "prog" << true << true << true << "base";
    QTest::newRow("developer folder") << "prog" << false << true << true << "dev";
    // The file is on disk, but the location carries no developer folder, so it must not be found.
    QTest::newRow("build without developer folder") << "prog" << false << true << false << "app";
    // The application-data folder is the answer even though no config.ini is there yet.
    QTest::newRow("nothing anywhere") << "prog" << false << false << true << "app";
}

void TestConfig::resolve_ini_path() {
    QFETCH(QString, base);
    QFETCH(bool, beside);
    QFETCH(bool, developer);
    QFETCH(bool, with_developer);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QDir root(dir.path());
    // The folders exist in each row whether used or not, so what makes the difference is the base
    // path, the files and the developer setting.
    QVERIFY(root.mkpath(base) && root.mkpath(QStringLiteral("dev")) && root.mkpath(QStringLiteral("app")));
    if (beside)
        write_all(root.filePath(base + QStringLiteral("/config.ini")), "[general]\n");
    if (developer)
        write_all(root.filePath(QStringLiteral("dev/config.ini")), "[general]\n");
    // Filled by position: program folder, application-data folder, developer folder. An empty
    // string means that the build has no developer folder.
    const IniLocation where{root.filePath(base), root.filePath(QStringLiteral("app")),
                            with_developer ? root.filePath(QStringLiteral("dev")) : QString()};
    const QString folder = expected == u"app" ? where.app_data_dir : expected == u"dev" ? where.developer_dir : where.base_dir;
    QCOMPARE(_resolve_ini_path(where), QDir(folder).filePath(QStringLiteral("config.ini")));
}

void TestConfig::app_data_dir_fallback() {
    QTemporaryDir dir;
    FolderLayer sys;
    sys.temp = dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(sys.temp));
    platform::set_layer(&sys);
    // Declared after sys and so run before sys is destroyed, even when a failed QVERIFY returns
    // early. Otherwise the platform code would be left with a pointer to a dead object.
    auto restore = qScopeGuard([] { platform::set_layer(nullptr); });

    // Normal case: created, private.
    sys.base = dir.filePath(QStringLiteral("config"));
    const QString made = get_app_data_dir();
    QCOMPARE(made, sys.base + QStringLiteral("/Dunmere"));
    QVERIFY(sys.is_private_dir(made));

    // The base cannot hold folders: the temporary fallback, not created.
    write_all(dir.filePath(QStringLiteral("file")), "x");
    // With a plain file as the base no folder can be created below it, not even by root.
    sys.base = dir.filePath(QStringLiteral("file"));
    QCOMPARE(get_app_data_dir(), sys.temp + QStringLiteral("/Dunmere"));
    QVERIFY(!QFileInfo::exists(sys.temp + QStringLiteral("/Dunmere")));

    // An existing fallback that others can enter is refused.
    QVERIFY(QDir(sys.temp).mkdir(QStringLiteral("Dunmere")));
    // chmod sets the mode exactly, whereas the mode that mkdir leaves depends on the umask.
    QVERIFY(::chmod(QFile::encodeName(sys.temp + QStringLiteral("/Dunmere")).constData(), 0777) == 0);
    QVERIFY_THROWS_EXCEPTION(AppError, get_app_data_dir());
    QVERIFY(::chmod(QFile::encodeName(sys.temp + QStringLiteral("/Dunmere")).constData(), 0700) == 0);
    // The same folder is accepted once it is private again, so it was the mode that caused the
    // refusal.
    QCOMPARE(get_app_data_dir(), sys.temp + QStringLiteral("/Dunmere"));
}

void TestConfig::store_build() {
    // Overrides a single answer of the platform; the rest keeps the behaviour of the base class.
    struct PackageLayer : platform::Layer {
        std::optional<long> answer;
        std::optional<long> package_family_name_result() const override { return answer; }
    } sys;
    platform::set_layer(&sys);
    auto restore = qScopeGuard([] { platform::set_layer(nullptr); });
    // No value at all counts as an ordinary build.
    sys.answer = std::nullopt;
    QVERIFY(!is_store_build());
    // Having a value is not enough either: of the codes tried here, only 122 marks a store build.
    sys.answer = 15700;
    QVERIFY(!is_store_build());
    sys.answer = 122; // ERROR_INSUFFICIENT_BUFFER: a packaged process
    QVERIFY(is_store_build());
    // On the default layer the answer must be no, so the test expects to run outside a package.
    // The guard later resets the layer a second time, which changes nothing.
    platform::set_layer(nullptr);
    QVERIFY(!is_store_build());
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in a cpp file.
QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
