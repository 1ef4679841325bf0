#include "support/config_text.h"

#include "support/sshd_fixture.h"

#include <QFile>
#include <QProcess>

QByteArray general_config(const QString& rclone, const QString& known_hosts) {
    QByteArray text = "[general]\r\nrclone_path = " + rclone.toUtf8() + "\r\n";
    if (!known_hosts.isEmpty())
        text += "known_hosts = " + known_hosts.toUtf8() + "\r\n";
    return text + "\r\n";
}

QByteArray sftp_target_config(const QString& name, const QString& letter, const SshdFixture& sshd,
                              const QString& path) {
    const QString served = path.isEmpty() ? sshd.served_dir() : path;
    return "[target:" + name.toUtf8() + "]\r\nletter = " + letter.toUtf8() +
           "\r\ntype = sftp\r\nhost = 127.0.0.1\r\nport = " + QByteArray::number(sshd.port()) +
           "\r\nuser = " + sshd.user().toUtf8() + "\r\npath = " + served.toUtf8() +
           "\r\nkey_file = " + sshd.key_file().toUtf8() + "\r\n\r\n";
}

// The name web with the one line "letter = X:" gives the header [target:web], that line and a
// blank line.
QByteArray target_section(const QString& name, const QStringList& lines) {
    QByteArray out = "[target:" + name.toUtf8() + "]\r\n";
    for (const QString& line : lines)
        out += line.toUtf8() + "\r\n";
    return out + "\r\n";
}

QString rclone_obscured(const QString& plain) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/rclone"), {QStringLiteral("obscure"), QStringLiteral("-")});
    p.write(plain.toUtf8() + '\n');
    // Closing the channel gives rclone the end of its input. The dash argument makes it read the
    // password from there, which keeps the text off the command line.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The last line gets its CR LF as well, but no blank line follows; an empty list gives no bytes.
QByteArray crlf_lines(const QStringList& lines) {
    QByteArray out;
    for (const QString& line : lines)
        out += line.toUtf8() + "\r\n";
    return out;
}

// The marker text keeps an unreadable file apart from an empty one in a comparison.
QByteArray file_or_unreadable(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

const QList<RemoteNameCase>& remote_name_cases() {
    static const QList<RemoteNameCase> cases{
        {"plain", QStringLiteral("work"), QStringLiteral("work")},
        {"blanks inside", QStringLiteral("  my work "), QStringLiteral("my work")},
        {"a backend with parameters", QStringLiteral(":local,x=y"), QString()},
        {"an option", QStringLiteral("-x"), QString()},
        {"a long option", QStringLiteral("--x"), QString()},
        {"a blank, then an option", QStringLiteral(" -x"), QString()},
        {"a colon inside", QStringLiteral("a:b"), QString()},
        {"a comma inside", QStringLiteral("a,b"), QString()},
        // rclone takes these for local paths: "/tmp/x:" would mount a folder of this disk.
        {"an absolute path", QStringLiteral("/tmp/x"), QString()},
        {"a slash inside", QStringLiteral("work/sub"), QString()},
        {"a trailing slash", QStringLiteral("work/"), QString()},
        {"a backslash inside", QStringLiteral("work\\sub"), QString()},
        {"a network path", QStringLiteral("\\\\server\\share"), QString()},
    };
    return cases;
}

const QList<StoredPassCase>& stored_pass_cases() {
    static const QList<StoredPassCase> cases{
        // Qt's base64 decoder takes a length of 4n+1, rclone's does not.
        {"hand-written, 25 letters", QStringLiteral("CorrectHorseBatteryStaple"), false},
        // The obscured form of "Staple-Battery" and one letter more: Qt's decoder drops the
        // letter and would reveal the text; for rclone it is no base64.
        {"hand-written, obscured text and one letter",
         QStringLiteral("P48Bs7JTszPLKztm31fmgi1OnEW3EeeTXhn5qe23Q"), false},
        // Reveals to three bytes that are no text.
        {"hand-written, 26 letters and digits", QStringLiteral("CorrectHorseBatteryStaple9"),
         false},
        // Reveals to nothing: rclone's IV alone.
        {"hand-written, 22 letters", QStringLiteral("CorrectHorseBatterySta"), false},
        {"hand-written, blanks inside", QStringLiteral("pw with blanks, not base64"), false},
        {"obscured", QStringLiteral("pw with blanks, not base64"), true},
        // Shorter than the shape test of an obscured value allows.
        {"obscured, 5 characters", QStringLiteral("k3y!5"), true},
    };
    return cases;
}

QString stored_pass(const StoredPassCase& c) {
    return c.obscured ? rclone_obscured(c.password) : c.password;
}
