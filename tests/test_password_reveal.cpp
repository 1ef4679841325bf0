// Revealing rclone's obscured form in-process, checked against Debian's rclone.

#include "core/errors.h"
#include "core/password_reveal.h"
#include "platform/platform.h"
#include "support/config_text.h"

#include <QFileInfo>
#include <QTest>

namespace {
const QString kRclone = QStringLiteral("/usr/bin/rclone");
// rclone's obscured form of "secret".
const QString kObscuredSecret = QStringLiteral("g33qI7b1ld9ZffqBiiBuGxw8XR8eEp");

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
    // Eleven characters decode to 8 bytes, fewer than the 16 of the IV, so there is nothing to
    // decrypt with.
    QTest::newRow("shorter than the IV") << "QUJDREVGR0g";
    // 24 characters would give 18 bytes, enough for an IV and some text. Only the plus and the
    // slash, which the URL alphabet replaces by dash and underscore, are at fault.
    QTest::newRow("standard base64 alphabet") << "ab+cdefghijklmnopqrstuv/";
    QTest::newRow("padding") << "YWJjZGVmZ2hpamtsbW5vcHE=";
    QTest::newRow("blank inside") << "abcdefgh ijklmnopqrstuvwx";
    QTest::newRow("non-ASCII") << "abcdefghijklmnopqrstuvwxü";
}

void PasswordRevealTest::refuses_other_texts() {
    QFETCH(QString, text);
    // A text in the wrong form gives an empty optional and no exception; AppError stays for
    // failures such as the missing library.
    QCOMPARE(reveal_obscured_password(text), std::nullopt);
}

QTEST_MAIN(PasswordRevealTest)
#include "test_password_reveal.moc"
