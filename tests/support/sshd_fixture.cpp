#include "support/sshd_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// sshd has to be started by its absolute path, because it executes itself again for connections.
const QString kSshd = QStringLiteral("/usr/sbin/sshd");
const QString kKeygen = QStringLiteral("/usr/bin/ssh-keygen");

// Listening on port 0 makes the system pick an unused port. The probe closes on return, so another
// process can take the port before the server binds it; the callers' repeated attempts cover that.
// Returns 0 when listening fails.
int free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.serverPort();
}

// A short write counts as failure, and older content is replaced.
bool write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A file that cannot be read gives the same empty result as an empty file.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool keygen(const QString& path, QString* why_not) {
    QProcess p;
    p.start(kKeygen, {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                      QStringLiteral("-N"), QString(), QStringLiteral("-C"),
                      QStringLiteral("velmora-test"), QStringLiteral("-f"), path});
    if (!p.waitForFinished(15000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (why_not)
            *why_not = QStringLiteral("ssh-keygen failed: ") +
                       QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
        return false;
    }
    return true;
}

// Up when the port answers with an SSH banner.
bool wait_for_banner(QProcess& server, int port, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        if (server.state() == QProcess::NotRunning)
            return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
        if (probe.waitForConnected(500) && probe.waitForReadyRead(1000) &&
            probe.readAll().startsWith("SSH-"))
            return true;
        QThread::msleep(100);
    }
    return false;
}

// Takes the caller's pointer by reference and leaves it null, which is what makes is_running()
// false. A null pointer is accepted, so stop() may come before start() or twice in a row. The
// server gets 5 seconds to end after the polite request before it is killed.
void end_server(std::unique_ptr<QProcess>& server) {
    if (!server)
        return;
    if (server->state() != QProcess::NotRunning) {
        server->terminate();
        if (!server->waitForFinished(5000)) {
            server->kill();
            server->waitForFinished(5000);
        }
    }
    server.reset();
}

} // namespace

LocalSftpServer::~LocalSftpServer() {
    stop();
}

QString LocalSftpServer::served_dir() const {
    return dir_.filePath(QStringLiteral("served"));
}

bool LocalSftpServer::is_running() const {
    return server_ && server_->state() == QProcess::Running;
}

int LocalSftpServer::freeze() {
    return is_running() ? frozen_.freeze(server_->processId()) : 0;
}

void LocalSftpServer::thaw() {
    frozen_.thaw();
}

void LocalSftpServer::stop() {
    thaw();
    end_server(server_);
}

QString SshdFixture::user() const {
    // The effective user is the one sshd runs as, and an sshd without root rights can log in no
    // other account. An id with no passwd entry, as in some containers, falls back to USER.
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : qEnvironmentVariable("USER");
}

QString SshdFixture::key_file() const {
    return dir_.filePath(QStringLiteral("client_key"));
}

QString SshdFixture::known_hosts_file() const {
    return dir_.filePath(QStringLiteral("known_hosts"));
}

QString SshdFixture::log() const {
    return QString::fromLocal8Bit(read_file(dir_.filePath(QStringLiteral("sshd.log"))));
}

bool SshdFixture::prepare(QString* why_not) {
    auto fail = [why_not](const QString& text) {
        if (why_not)
            *why_not = text;
        return false;
    };
    if (!QFileInfo(kSshd).isExecutable())
        return fail(QStringLiteral("no sshd at ") + kSshd);
    if (!QFileInfo(kKeygen).isExecutable())
        return fail(QStringLiteral("no ssh-keygen at ") + kKeygen);
    if (!dir_.isValid())
        return fail(QStringLiteral("no temporary folder"));
    // sshd refuses to run without its privilege separation folder.
    if (!QFileInfo::exists(QStringLiteral("/run/sshd")) && ::mkdir("/run/sshd", 0755) != 0)
        return fail(QStringLiteral("cannot create /run/sshd"));
    if (!QDir().mkpath(served_dir()))
        return fail(QStringLiteral("cannot create the served folder"));
    const QString host_key = dir_.filePath(QStringLiteral("host_key"));
    if (!QFileInfo::exists(host_key) && !keygen(host_key, why_not))
        return false;
    if (!QFileInfo::exists(key_file()) && !keygen(key_file(), why_not))
        return false;
    if (!write_file(dir_.filePath(QStringLiteral("authorized_keys")),
                    read_file(key_file() + QStringLiteral(".pub"))))
        return fail(QStringLiteral("cannot write authorized_keys"));
    return true;
}

bool SshdFixture::start(QString* why_not) {
    stop();
    if (!prepare(why_not))
        return false;
    const QString host_key = dir_.filePath(QStringLiteral("host_key"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = free_port();
        const QByteArray config =
            "ListenAddress 127.0.0.1:" + QByteArray::number(port_) +
            "\n"
            "HostKey " +
            QFile::encodeName(host_key) +
            "\n"
            "PidFile none\n"
            "UsePAM no\n"
            "PermitRootLogin yes\n"
            "StrictModes no\n"
            "PubkeyAuthentication yes\n"
            "PasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\n"
            "AuthorizedKeysFile " +
            QFile::encodeName(dir_.filePath(QStringLiteral("authorized_keys"))) +
            "\n"
            "Subsystem sftp internal-sftp\n"
            "LogLevel VERBOSE\n";
        const QString config_path = dir_.filePath(QStringLiteral("sshd_config"));
        if (!write_file(config_path, config)) {
            if (why_not)
                *why_not = QStringLiteral("cannot write the sshd configuration");
            return false;
        }
        server_ = std::make_unique<QProcess>();
        server_->setProcessChannelMode(QProcess::SeparateChannels);
        server_->setStandardInputFile(QProcess::nullDevice());
        server_->setStandardOutputFile(QProcess::nullDevice());
        server_->setStandardErrorFile(dir_.filePath(QStringLiteral("sshd.log")), QIODevice::Append);
        server_->start(
            kSshd, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config_path});
        if (server_->waitForStarted(5000) && wait_for_banner(*server_, port_, 10000)) {
            const QByteArray pub = read_file(host_key + QStringLiteral(".pub")).trimmed();
            const QList<QByteArray> parts = pub.split(' ');
            write_file(known_hosts_file(), "[127.0.0.1]:" + QByteArray::number(port_) + ' ' +
                                               parts.value(0) + ' ' + parts.value(1) + '\n');
            return true;
        }
        end_server(server_);
    }
    if (why_not)
        *why_not = QStringLiteral("sshd did not come up: ") + log();
    return false;
}

SftpPasswordServer::SftpPasswordServer(const QString& user, const QString& password)
    : user_(user), password_(password) {}

QString SftpPasswordServer::log() const {
    return QString::fromLocal8Bit(read_file(dir_.filePath(QStringLiteral("serve.log"))));
}

bool SftpPasswordServer::start(QString* why_not, const QString& rclone) {
    stop();
    auto fail = [why_not](const QString& text) {
        if (why_not)
            *why_not = text;
        return false;
    };
    if (!QFileInfo(rclone).isExecutable())
        return fail(QStringLiteral("no rclone at ") + rclone);
    if (!dir_.isValid() || !QDir().mkpath(served_dir()))
        return fail(QStringLiteral("no temporary folder"));
    const QString host_key = dir_.filePath(QStringLiteral("host_key"));
    if (!QFileInfo::exists(host_key) && !keygen(host_key, why_not))
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = free_port();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // rclone reads every option from RCLONE_<NAME> as well.
        env.insert(QStringLiteral("RCLONE_USER"), user_);
        env.insert(QStringLiteral("RCLONE_PASS"), password_);
        env.insert(QStringLiteral("RCLONE_CONFIG"), dir_.filePath(QStringLiteral("rclone.conf")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral("cache")));
        server_ = std::make_unique<QProcess>();
        server_->setProcessEnvironment(env);
        server_->setStandardInputFile(QProcess::nullDevice());
        server_->setStandardOutputFile(QProcess::nullDevice());
        server_->setStandardErrorFile(dir_.filePath(QStringLiteral("serve.log")),
                                      QIODevice::Append);
        server_->start(rclone,
                       {QStringLiteral("serve"), QStringLiteral("sftp"), QStringLiteral("--addr"),
                        QStringLiteral("127.0.0.1:") + QString::number(port_),
                        QStringLiteral("--key"), host_key,
                        // Its own directory cache would hide files a test adds.
                        QStringLiteral("--dir-cache-time"), QStringLiteral("0s"), served_dir()});
        if (server_->waitForStarted(5000) && wait_for_banner(*server_, port_, 10000))
            return true;
        end_server(server_);
    }
    return fail(QStringLiteral("rclone serve sftp did not come up: ") + log());
}
