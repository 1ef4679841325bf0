#pragma once
// Private SFTP servers on 127.0.0.1 for tests that mount or log in for real.
//
// SshdFixture runs /usr/sbin/sshd in the foreground with a configuration, host key and client
// key of its own, all in a temporary folder removed with the object. Logins: the current user
// with the client key only (no PAM, no passwords). SFTP is served by sshd's internal server,
// so a remote path is an absolute path of this machine; served_dir() is an empty folder meant
// for the test's files.
//
//     SshdFixture sshd;
//     START_OR_SKIP(sshd);
//     // mount ":sftp:" + sshd.served_dir() with --sftp-host sshd.host() --sftp-port
//     // sshd.port() --sftp-user sshd.user() --sftp-key-file sshd.key_file()
//
// SftpPasswordServer runs `rclone serve sftp` with one user name and password (handed over in
// rclone's environment, never on its command line) for tests that need a password login.
// Its served_dir() is the root of what the server shows: remote path "/" is that folder.
//
// Both stop their server in stop() and in the destructor; start() returns false with a reason
// that fits QSKIP when the server program is missing or does not come up within 10 s.

#include "support/process_tree.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// What both servers share: the server process on a port of 127.0.0.1 and its temporary
// folder.
class LocalSftpServer {
public:
    LocalSftpServer(const LocalSftpServer&) = delete;
    LocalSftpServer& operator=(const LocalSftpServer&) = delete;

    void stop();
    bool is_running() const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }
    // The folder for the test's files: where the server's paths lead (see above).
    QString served_dir() const;

    // Stops (SIGSTOP) the server and the processes it runs for its connections: every request
    // of a client then hangs, on an open connection or a new one, as with a server that no
    // longer answers. thaw(), stop() and the destructor let them go on. Returns how many
    // processes were stopped.
    int freeze();
    void thaw();

protected:
    LocalSftpServer() = default;
    ~LocalSftpServer();

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> server_;
    int port_ = 0;

private:
    FrozenTree frozen_;
};

class SshdFixture : public LocalSftpServer {
public:
    bool start(QString* why_not = nullptr);

    // The login name of the user running the tests.
    QString user() const;
    // Private key (OpenSSH format, no passphrase) that the server accepts for user().
    QString key_file() const;
    // A known_hosts file with the server's host key for "[127.0.0.1]:port".
    QString known_hosts_file() const;
    // What sshd wrote to its standard error so far (for failure messages).
    QString log() const;

private:
    bool prepare(QString* why_not);
};

class SftpPasswordServer : public LocalSftpServer {
public:
    explicit SftpPasswordServer(const QString& user = QStringLiteral("u"),
                                const QString& password = QStringLiteral("p"));

    bool start(QString* why_not = nullptr,
               const QString& rclone = QStringLiteral("/usr/bin/rclone"));

    QString user() const { return user_; }
    QString password() const { return password_; }
    QString log() const;

private:
    QString user_;
    QString password_;
};

// Starts `server` (either fixture) or skips the calling test with the reason. A macro: QSKIP
// in a helper would leave only the helper, and the test would go on.
#define START_OR_SKIP(server)                                                                      \
    do {                                                                                           \
        QString why_not_started_;                                                                  \
        if (!(server).start(&why_not_started_))                                                    \
            QSKIP(qPrintable(why_not_started_));                                                   \
    } while (false)
