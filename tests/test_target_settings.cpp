// A target's section read key by key: defaults, presence, and section names.

#include "core/errors.h"
#include "core/ini_config.h"
#include "core/target_settings.h"

#include <QTest>
#include <optional>

using OptionalText = std::optional<QString>;
// QFETCH and addColumn pass values through the meta type system, which has to know the optional
// type. The macro must stand at global scope, hence before the unnamed namespace.
Q_DECLARE_METATYPE(OptionalText)

namespace {

IniConfig config_of(const QByteArray& text) {
    IniConfig cfg;
    cfg.read_bytes(text, QStringLiteral("config.ini"));
    return cfg;
}

} // namespace

// Two views of a key are compared here: value() fills in a default, stored() tells whether the
// config holds the key. Code that must tell "root" by default from "root" in the file needs the
// second.
class TestTargetSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row reads one key of the target "t"; an empty optional in "stored" means that the
    // config has no such key.
    void reads_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<OptionalText>("stored");

        const QByteArray bare("[target:t]\r\n");
        QTest::newRow("absent user: root, but nothing stored") << bare << "user"
                                                               << "root" << OptionalText();
        QTest::newRow("absent type") << bare << "type"
                                     << "sftp" << OptionalText();
        QTest::newRow("absent port") << bare << "port"
                                     << "22" << OptionalText();
        QTest::newRow("absent path") << bare << "path"
                                     << "/" << OptionalText();
        QTest::newRow("absent host") << bare << "host"
                                     << "" << OptionalText();
        // A key that is present but empty does not fall back to "root". The default replaces
        // absence, not emptiness.
        QTest::newRow("empty user stays empty") << QByteArray("[target:t]\r\nuser =\r\n") << "user"
                                                << "" << OptionalText("");
        // A value inherited from [DEFAULT] beats the built-in default, and stored() reports it
        // although the section itself lacks the key.
        QTest::newRow("DEFAULT key counts as stored")
            << QByteArray("[DEFAULT]\r\nuser = d\r\n[target:t]\r\n") << "user"
            << "d" << OptionalText("d");
        // Both views return expanded text: %(host)s becomes "h" and "%%" becomes "%", giving "h-u
        // 100%".
        QTest::newRow("expanded") << QByteArray(
                                         "[target:t]\r\nhost = h\r\nuser = %(host)s-u 100%%\r\n")
                                  << "user"
                                  << "h-u 100%" << OptionalText("h-u 100%");
        QTest::newRow("key in any case") << QByteArray("[target:t]\r\nUser = big\r\n") << "user"
                                         << "big" << OptionalText("big");
        // Building a TargetSection for a name without a section does not throw; reads then behave
        // as for an empty section.
        QTest::newRow("missing section: defaults")
            << QByteArray("[target:other]\r\nuser = o\r\n") << "user"
            << "root" << OptionalText();
    }
    void reads() {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(OptionalText, stored);
        const IniConfig cfg = config_of(text);
        const TargetSection target(cfg, QStringLiteral("t"));
        QCOMPARE(target.value(key), value);
        QCOMPARE(target.stored(key), stored);
    }

    // The operations read only the keys they need: a value that cannot be read must not fail
    // an operation that never needed it.
    void an_unreadable_value_fails_only_its_own_key() {
        // path refers to a key that exists nowhere and auto_refresh is no boolean word.
        // Constructing the section must still succeed, and the failures come when those two keys
        // are read.
        const IniConfig cfg =
            config_of("[target:t]\r\nhost = h\r\npath = %(nowhere)s\r\nauto_refresh = maybe\r\n");
        const TargetSection target(cfg, QStringLiteral("t"));
        QCOMPARE(target.value(target_key::host), QStringLiteral("h"));
        QCOMPARE(target.type(), QStringLiteral("sftp"));
        QVERIFY_THROWS_EXCEPTION(AppError, target.value(target_key::path));
        QVERIFY_THROWS_EXCEPTION(AppError, target.auto_refresh());
        // The whole record needs every key.
        QVERIFY_THROWS_EXCEPTION(AppError, read_target(cfg, QStringLiteral("t")));
    }

    void section_names_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<OptionalText>("name");
        QTest::newRow("target") << "target:web" << OptionalText("web");
        // An empty name is still a name: the result holds "", unlike the empty optional for
        // sections that are no targets.
        QTest::newRow("empty name") << "target:" << OptionalText("");
        // Only the leading "target:" is cut off, so later colons belong to the name.
        QTest::newRow("colon in the name") << "target:a:b" << OptionalText("a:b");
        QTest::newRow("prefix is case-sensitive") << "Target:web" << OptionalText();
        QTest::newRow("general") << "general" << OptionalText();
    }
    void section_names() {
        QFETCH(QString, section);
        QFETCH(OptionalText, name);
        QCOMPARE(target_name_of_section(section), name);
        // Where a name was found, building the section name from it must give the original text
        // back. The check tests the optional and not its text, so "target:" is included.
        if (name)
            QCOMPARE(target_section_name(*name), section);
    }
};

QTEST_GUILESS_MAIN(TestTargetSettings)
#include "test_target_settings.moc"
