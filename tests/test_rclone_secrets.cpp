// The password forms handed to rclone (with the real rclone) and the masking of its output.

#include "core/password_reveal.h"
#include "core/rclone_secrets.h"

#include <QFileInfo>
#include <QTest>

namespace {
// pass_for_rclone runs this program and skips itself where it is not installed.
const QString real_rclone = QStringLiteral("/usr/bin/rclone");
} // namespace

class TestRcloneSecrets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pass_for_rclone_data();
    void pass_for_rclone();
    void plain_stored_password_data();
    void plain_stored_password();
    void masking_data();
    void masking();
    void cut_data();
    void cut();
};

void TestRcloneSecrets::pass_for_rclone_data() {
    QTest::addColumn<QString>("plain"); // what rclone must end up with
    QTest::addColumn<bool>("stored_obscured");
    QTest::addColumn<bool>("typed");
    QTest::newRow("typed short password") << "abc" << false << true;
    QTest::newRow("typed that looks obscured")
        << "NUEt3Hlqfl84oNF7UrGySuiiuXjGSOTP" << false << true;
    QTest::newRow("stored obscured short password") << "pw" << true << false;
    QTest::newRow("stored obscured long password")
        << QString(60, QLatin1Char('x')) << true << false;
    QTest::newRow("stored plain by hand") << "plain secret" << false << false;
    QTest::newRow("stored plain, base64 but too short") << "QUJD" << false << false;
}

// Whatever the origin, what rclone gets reveals to the password the user meant.
void TestRcloneSecrets::pass_for_rclone() {
    QFETCH(QString, plain);
    QFETCH(bool, stored_obscured);
    QFETCH(bool, typed);
    if (!QFileInfo(real_rclone).isExecutable())
        QSKIP("rclone is not installed at /usr/bin/rclone");
    QString value = plain;
    // The typed path produces the obscured form that the configuration would hold; the call below
    // then receives it as stored.
    if (stored_obscured)
        value = sftp_pass_for_rclone(real_rclone, plain, true);
    const QString handed = sftp_pass_for_rclone(real_rclone, value, typed);
    // The substitute text equals no password in the table, so a value that can't be revealed fails
    // the comparison.
    QCOMPARE(reveal_obscured_password(handed).value_or(QStringLiteral("<does not reveal>")), plain);
    // A stored obscured value passes through unchanged; obscuring it a second time would give
    // rclone the wrong password.
    if (stored_obscured)
        QCOMPARE(handed, value);
    // A password of blanks counts as none, whether typed or stored.
    QCOMPARE(sftp_pass_for_rclone(real_rclone, QStringLiteral("  "), typed), QString());
}

void TestRcloneSecrets::plain_stored_password_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("plain");
    // "secretpw" as rclone 1.60 obscured it.
    QTest::newRow("obscured") << "  NUEt3Hlqfl84oNF7UrGySuiiuXjGSOTP "
                              << "secretpw";
    QTest::newRow("hand-written plain") << "plain secret"
                                        << "plain secret";
    QTest::newRow("too short to reveal") << "QUJD"
                                         << "QUJD";
    QTest::newRow("empty") << " "
                           << "";
}

void TestRcloneSecrets::plain_stored_password() {
    QFETCH(QString, stored);
    QFETCH(QString, plain);
    // The leading :: is needed because the test method of the same name hides the free function.
    QCOMPARE(::plain_stored_password(stored), plain);
}

void TestRcloneSecrets::masking_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QString>("masked");
    const QString ob = QStringLiteral("NUEt3Hlqfl84oNF7UrGySuiiuXjGSOTP");
    QTest::newRow("rclone -vv option lines")
        << QStringLiteral(
               "DEBUG : Setting default for sftp-pass=\"%1\" from environment variable "
               "RCLONE_SFTP_PASS\n"
               "DEBUG : Setting sftp_pass=\"%1\" from environment variable RCLONE_SFTP_PASS")
               .arg(ob)
        << QStringList{}
        << QStringLiteral(
               "DEBUG : Setting default for sftp-pass=\"***\" from environment variable "
               "RCLONE_SFTP_PASS\n"
               "DEBUG : Setting sftp_pass=\"***\" from environment variable RCLONE_SFTP_PASS");
    QTest::newRow("quoted value with escapes")
        << QStringLiteral("sftp_pass=\"a\\\"b\\\\\" next") << QStringList{}
        << QStringLiteral("sftp_pass=\"***\" next");
    QTest::newRow("plain and obscured anywhere")
        << QStringLiteral("auth failed for secretpw, key %1.").arg(ob)
        << QStringList{QStringLiteral("secretpw"), ob}
        << QStringLiteral("auth failed for ***, key ***.");
    QTest::newRow("a secret inside another")
        << QStringLiteral("x abcdef y abc") << QStringList{"abc", "abcdef", ""}
        << QStringLiteral("x *** y ***");
    QTest::newRow("secrets that overlap")
        << QStringLiteral("x abcdef y") << QStringList{"abcd", "cdef"} << QStringLiteral("x *** y");
    QTest::newRow("remote-control secret as rclone -vv logs it")
        << QStringLiteral(
               "DEBUG : Setting --rc-pass \"k3y\" from environment variable RCLONE_RC_PASS=\"k3y\"")
        << QStringList{"k3y"}
        << QStringLiteral("DEBUG : Setting --rc-pass \"***\" from environment variable "
                          "RCLONE_RC_PASS=\"***\"");
    QTest::newRow("remote-control secret the masking does not know")
        << QStringLiteral(
               "DEBUG : Setting --rc-pass \"k3y\" from environment variable RCLONE_RC_PASS=\"k3y\"")
        << QStringList{}
        << QStringLiteral("DEBUG : Setting --rc-pass \"***\" from environment variable "
                          "RCLONE_RC_PASS=\"***\"");
    // rclone 1.60 -vv with the secrets on its command line.
    QTest::newRow("list of parameters")
        << QStringLiteral(
               "DEBUG : rclone: Version \"v1.60.1-DEV\" starting with parameters [\"rclone\" "
               "\"mount\" \":sftp:/\" \"X:\" \"--sftp-user\" \"anna\" \"--sftp-pass=%1\" "
               "\"--sftp-key-file-pass\" \"a b\" \"--rc-pass=k\\\"y\" \"--volname\" \"v\" \"-vv\"]")
               .arg(ob)
        << QStringList{}
        << QStringLiteral(
               "DEBUG : rclone: Version \"v1.60.1-DEV\" starting with parameters [\"rclone\" "
               "\"mount\" \":sftp:/\" \"X:\" \"--sftp-user\" \"anna\" \"--sftp-pass=***\" "
               "\"--sftp-key-file-pass\" \"***\" \"--rc-pass=***\" \"--volname\" \"v\" \"-vv\"]");
    QTest::newRow("command line as it stands")
        << QStringLiteral("rclone mount :sftp:/ X: --sftp-pass=%1 --rc-pass=k3y --volname v")
               .arg(ob)
        << QStringList{}
        << QStringLiteral("rclone mount :sftp:/ X: --sftp-pass=*** --rc-pass=*** --volname v");
    // Secrets of other backends, as rclone 1.60 -vv logs them from its environment.
    QTest::newRow("password options of any backend")
        << QStringLiteral(
               "DEBUG : Setting default for crypt-password2=\"c2\" from environment variable "
               "RCLONE_CRYPT_PASSWORD2\n"
               "DEBUG : Setting default for dropbox-client-secret=\"cs\" from environment variable "
               "RCLONE_DROPBOX_CLIENT_SECRET\n"
               "DEBUG : Setting default for webdav-bearer-token=\"bt\" from environment variable "
               "RCLONE_WEBDAV_BEARER_TOKEN\n"
               "DEBUG : Setting sftp_key_file_pass=\"kp\" from environment variable "
               "RCLONE_SFTP_KEY_FILE_PASS")
        << QStringList{}
        << QStringLiteral(
               "DEBUG : Setting default for crypt-password2=\"***\" from environment variable "
               "RCLONE_CRYPT_PASSWORD2\n"
               "DEBUG : Setting default for dropbox-client-secret=\"***\" from environment "
               "variable "
               "RCLONE_DROPBOX_CLIENT_SECRET\n"
               "DEBUG : Setting default for webdav-bearer-token=\"***\" from environment variable "
               "RCLONE_WEBDAV_BEARER_TOKEN\n"
               "DEBUG : Setting sftp_key_file_pass=\"***\" from environment variable "
               "RCLONE_SFTP_KEY_FILE_PASS");
    QTest::newRow("other options stay")
        << QStringLiteral("Setting sftp_host=\"h\" sftp_user=\"u\"") << QStringList{}
        << QStringLiteral("Setting sftp_host=\"h\" sftp_user=\"u\"");
    QTest::newRow("other parameters stay")
        << QStringLiteral(
               "starting with parameters [\"rclone\" \"--sftp-user\" \"anna\" \"--rc-addr\" "
               "\"127.0.0.1:5572\"]\nINFO  : Using --user velmora --pass XXXX as authenticated "
               "user")
        << QStringList{}
        << QStringLiteral(
               "starting with parameters [\"rclone\" \"--sftp-user\" \"anna\" \"--rc-addr\" "
               "\"127.0.0.1:5572\"]\nINFO  : Using --user velmora --pass XXXX as authenticated "
               "user");
}

void TestRcloneSecrets::masking() {
    QFETCH(QString, text);
    QFETCH(QStringList, secrets);
    QFETCH(QString, masked);
    QCOMPARE(mask_rclone_output(text, secrets), masked);
}

void TestRcloneSecrets::cut_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("cut");
    const QString pair = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("shorter") << "abc" << 4 << "abc";
    QTest::newRow("exact") << "abcd" << 4 << "abcd";
    QTest::newRow("plain cut") << "abcdef" << 4 << "abcd";
    QTest::newRow("cut inside a pair") << QStringLiteral("abc") + pair << 4 << "abc";
    QTest::newRow("cut after a pair")
        << QStringLiteral("ab") + pair + "x" << 4 << QStringLiteral("ab") + pair;
}

void TestRcloneSecrets::cut() {
    QFETCH(QString, text);
    QFETCH(int, max);
    QFETCH(QString, cut);
    QCOMPARE(cut_text(text, max), cut);
}

QTEST_GUILESS_MAIN(TestRcloneSecrets)
#include "test_rclone_secrets.moc"
