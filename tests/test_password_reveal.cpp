// Revealing rclone's obscured form in-process, checked against Debian's rclone.

#include "core/errors.h"
#include "core/password_reveal.h"
#include "platform/platform.h"
#include "support/config_text.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {
const QString kRclone = QStringLiteral("/usr/bin/rclone");
// rclone's obscured form of "secret".
const QString kObscuredSecret = QStringLiteral("g30hI3i9ow5QmgoPemVgIif9ZW5uRg");

// A system where the crypto library is not installed.
struct NoCryptoLibrary : platform::Layer {
    // The name must not match a real library, and the test looks for it in the error, so both
    // places have to change together.
    QString crypto_library_file() const override {
        return QStringLiteral("libvelmora-no-such-crypto.so.9");
    }
};

} // namespace

class PasswordRevealTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // First: the library is opened by the first reveal of the process.
    void missing_library_is_an_error_until_installed();
    void reveals_what_rclone_obscured_data();
    void reveals_what_rclone_obscured();
    void refuses_other_texts_data();
    void refuses_other_texts();
    void takes_what_rclone_reveals_to_text_data();
    void takes_what_rclone_reveals_to_text();
};

// Covers the failed load and the recovery in one process: a first failure must not be remembered,
// or the second reveal would fail although the library can be found by then.
void PasswordRevealTest::missing_library_is_an_error_until_installed() {
    NoCryptoLibrary missing;
    platform::set_layer(&missing);
    QString message;
    try {
        reveal_obscured_password(kObscuredSecret);
    } catch (const AppError& error) {
        message = describe_error(error);
    }
    // Done before the checks, because a failing QVERIFY leaves the function at once and the layer
    // would then still point at the local object. It also brings back the real library name for
    // the second reveal.
    platform::set_layer(nullptr);
    QVERIFY2(message.contains(QStringLiteral("libvelmora-no-such-crypto.so.9")),
             qPrintable(message));
    // The error may name the library but not the text that was to be revealed.
    QVERIFY(!message.contains(kObscuredSecret));
    QCOMPARE(reveal_obscured_password(kObscuredSecret),
             std::optional<QString>(QStringLiteral("secret")));
}

void PasswordRevealTest::reveals_what_rclone_obscured_data() {
    QTest::addColumn<QString>("plain");
    QTest::newRow("one character") << "x";
    // 16 bytes of IV and 5 of text are 21 bytes, or 28 characters without padding, below the 30
    // that is_obscured_password() asks for. Revealing must not depend on that test.
    QTest::newRow("five characters, shorter than the shape test allows") << "abcde";
    QTest::newRow("blanks inside") << "pa ss wo rd";
    QTest::newRow("leading dash") << "-oops";
    QTest::newRow("quotes, dollar, backslash") << "a'b\"c$d\\e";
    QTest::newRow("non-ASCII") << "Grüße€漢字";
    QTest::newRow("40 characters") << QString(40, u'z');
}

void PasswordRevealTest::reveals_what_rclone_obscured() {
    QFETCH(QString, plain);
    if (!QFileInfo(kRclone).isExecutable())
        QSKIP("Debian's rclone is not installed");
    // rclone picks a new IV on every run: several forms of one password.
    for (int i = 0; i < 3; ++i) {
        const QString obscured = rclone_obscured(plain);
        QVERIFY(!obscured.isEmpty());
        QCOMPARE(reveal_obscured_password(obscured), std::optional<QString>(plain));
    }
}

void PasswordRevealTest::refuses_other_texts_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("shorter than the IV") << "QUJDREVGR0g";
    QTest::newRow("standard base64 alphabet") << "ab+cdefghijklmnopqrstuv/";
    QTest::newRow("padding") << "YWJjZGVmZ2hpamtsbW5vcHE=";
    QTest::newRow("blank inside") << "abcdefgh ijklmnopqrstuvwx";
    QTest::newRow("non-ASCII") << "abcdefghijklmnopqrstuvwxü";
    QTest::newRow("length 4n+1") << "CorrectHorseBatteryStaple";
}

void PasswordRevealTest::refuses_other_texts() {
    QFETCH(QString, text);
    // A text in the wrong form gives an empty optional and no exception; AppError stays for
    // failures such as the missing library.
    QCOMPARE(reveal_obscured_password(text), std::nullopt);
}

void PasswordRevealTest::takes_what_rclone_reveals_to_text_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("obscure_first"); // value is the plain text that rclone obscures
    QTest::addColumn<bool>("rclone_reveals");
    QTest::addColumn<std::optional<QString>>("revealed"); // what counts as the password
    const auto none = std::optional<QString>();
    QTest::newRow("25 letters: a length Go's decoder refuses")
        << "CorrectHorseBatteryStaple" << false << false << none;
    // The obscured form of "Staple-Battery" with a 41st letter: without the length test the
    // letter's six bits are dropped and the rest reveals to text.
    QTest::newRow("41 characters: obscured text and one letter more")
        << "P48Bs7JTszPLKztm31fmgi1OnEW3EeeTXhn5qe23Q" << false << false << none;
    QTest::newRow("26 letters and digits: reveals to bytes that are no UTF-8")
        << "CorrectHorseBatteryStaple9" << false << true << none;
    QTest::newRow("22 letters: the IV alone, reveals to nothing")
        << "CorrectHorseBatterySta" << false << true << none;
    // "x" obscured, its last character with the bits after the last byte set.
    QTest::newRow("set bits after the last byte, read as rclone reads them")
        << "_96pYG9UpamD1SVFYN2t2FV" << false << true
        << std::optional<QString>(QStringLiteral("x"));
    QTest::newRow("padding") << "_96pYG9UpamD1SVFYN2t2FU=" << false << false << none;
    QTest::newRow("obscured tab") << "a\tb" << true << true << none;
    QTest::newRow("obscured escape") << "pw\x1b[0m" << true << true << none;
    QTest::newRow("obscured DEL") << "pw\x7f" << true << true << none;
    QTest::newRow("obscured C1 control") << QStringLiteral("pw\u0085") << true << true << none;
    QTest::newRow("obscured text")
        << "Grüße, 漢字!" << true << true << std::optional<QString>(QStringLiteral("Grüße, 漢字!"));
    QTest::newRow("obscured, 5 characters")
        << "k3y!5" << true << true << std::optional<QString>(QStringLiteral("k3y!5"));
}

// The real rclone decides what reveals; of what it reveals, only text is a password.
void PasswordRevealTest::takes_what_rclone_reveals_to_text() {
    QFETCH(QString, value);
    QFETCH(bool, obscure_first);
    QFETCH(bool, rclone_reveals);
    QFETCH(std::optional<QString>, revealed);
    if (!QFileInfo(kRclone).isExecutable())
        QSKIP("Debian's rclone is not installed");
    if (obscure_first)
        value = rclone_obscured(value);
    QVERIFY(!value.isEmpty());
    QProcess reveal;
    reveal.start(kRclone, {QStringLiteral("reveal"), QStringLiteral("--"), value});
    QVERIFY(reveal.waitForFinished(10000));
    QCOMPARE(reveal.exitCode() == 0, rclone_reveals);
    QCOMPARE(reveal_obscured_password(value), revealed);
    if (revealed)
        QCOMPARE(reveal.readAllStandardOutput(), revealed->toUtf8() + '\n');
}

QTEST_MAIN(PasswordRevealTest)
#include "test_password_reveal.moc"
