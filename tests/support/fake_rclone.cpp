/*
 * Stands in for the rclone program with a generated shell script that records how it was started
 * and then acts as the given behaviour says. Each run claims a numbered folder under calls, writes
 * its arguments, working directory, environment, process id and input there, and marks the record
 * complete before it prints anything. calls() reads those folders back, so script and reader must
 * agree on file names and formats. If setting up the folders or files fails, valid_ stays or turns
 * false and the other methods do nothing or return empty results.
 */
#include "support/fake_rclone.h"
#include "support/wait_limits.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Single quotes can't be escaped inside single quotes, so each one closes the text, adds a quoted
// quote and reopens it: it's becomes 'it'\''s'.
QString shell_quote(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// QSaveFile puts the finished file in place by a rename, so a run still reading the old script
// isn't disturbed by a new one.
bool write_file(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// NUL-terminated items, as `printf '%s\0'` and `env -0` write them.
QList<QByteArray> nul_items(const QByteArray& data) {
    // The last terminator leaves one empty item at the end, which is dropped. Only one goes, so an
    // empty last argument survives: "a", NUL, NUL gives "a" and "".
    QList<QByteArray> items = data.split('\0');
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

} // namespace

FakeRclone::FakeRclone() : FakeRclone(Behaviour{}) {}

FakeRclone::FakeRclone(const Behaviour& behaviour) : behaviour_(behaviour) {
    if (!dir_.isValid())
        return;
    if (!QDir(dir_.path()).mkpath(QStringLiteral("calls")))
        return;
    if (::mkfifo(QFile::encodeName(dir_.filePath(QStringLiteral("hang"))).constData(), 0600) != 0)
        return;
    valid_ = true;
    write_script();
}

// Runs before the temporary folder is removed, while the FIFO can still be opened; otherwise
// blocked scripts would be left waiting.
FakeRclone::~FakeRclone() { release_hangs(); }

QString FakeRclone::path() const { return dir_.filePath(QStringLiteral("rclone")); }

void FakeRclone::set_behaviour(const Behaviour& behaviour) {
    behaviour_ = behaviour;
    write_script();
}

void FakeRclone::write_script() {
    if (!valid_)
        return;
    // Each script gets output files of its own, so a run started before set_behaviour still prints
    // what its script was written for.
    ++generation_;
    const QString out_file = dir_.filePath(QStringLiteral("out.%1").arg(generation_));
    const QString err_file = dir_.filePath(QStringLiteral("err.%1").arg(generation_));
    valid_ = write_file(out_file, behaviour_.out) && write_file(err_file, behaviour_.err);

    QString s;
    s += QStringLiteral("#!/bin/sh\n");
    s += QStringLiteral("d=%1\n").arg(shell_quote(dir_.path()));
    // mkdir is atomic, so runs that start together still get records of their own.
    s += QStringLiteral("n=1\nwhile ! mkdir \"$d/calls/$n\" 2>/dev/null; do n=$((n+1)); done\n");
    s += QStringLiteral("c=\"$d/calls/$n\"\n");
    // NUL is the one byte an argument can't contain, so line breaks and blanks in arguments
    // survive.
    s += QStringLiteral("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$c/args\"\n");
    s += QStringLiteral("pwd -P > \"$c/cwd\"\n");
    s += QStringLiteral("env -0 > \"$c/env\"\n");
    // The shell never replaces itself with another program, so this is the id of the process the
    // caller started.
    s += QStringLiteral("echo $$ > \"$c/pid\"\n");
    // With read_stdin the run waits here until the caller closes its input, and isn't counted as
    // recorded before that.
    s += behaviour_.read_stdin ? QStringLiteral("cat > \"$c/stdin\"\n") : QStringLiteral(": > \"$c/stdin\"\n");
    // Must come after all the other records: calls() skips a folder without this file, which may
    // be half written.
    s += QStringLiteral(": > \"$c/recorded\"\n");
    s += QStringLiteral("cat %1\n").arg(shell_quote(out_file));
    s += QStringLiteral("cat %1 >&2\n").arg(shell_quote(err_file));
    // The shell wants seconds: 250 ms becomes 0.250. Output has already been printed by then, so a
    // delayed or hanging run still delivers it.
    if (behaviour_.delay_ms > 0)
        s += QStringLiteral("sleep %1\n").arg(behaviour_.delay_ms / 1000.0, 0, 'f', 3);
    // Opening a FIFO that nobody writes blocks inside the shell itself: no child to leave behind.
    if (behaviour_.hang)
        s += QStringLiteral("read _ < \"$d/hang\"\n");
    // The script sends the signal to itself; if that ends it, the exit line below isn't reached.
    if (behaviour_.signal > 0)
        s += QStringLiteral("kill -%1 $$\n").arg(behaviour_.signal);
    s += QStringLiteral("exit %1\n").arg(behaviour_.exit_code);

    valid_ = valid_ && write_file(path(), s.toUtf8())
             && QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QList<FakeRclone::Call> FakeRclone::calls() const {
    QList<Call> result;
    if (!valid_)
        return result;
    const QDir calls_dir(dir_.filePath(QStringLiteral("calls")));
    QList<int> numbers;
    for (const QString& entry : calls_dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        numbers << entry.toInt();
    // Sorted as numbers, since by name run 10 would come before run 2.
    std::sort(numbers.begin(), numbers.end());
    for (int n : numbers) {
        const QDir c(calls_dir.filePath(QString::number(n)));
        if (!c.exists(QStringLiteral("recorded")))
            continue;
        Call call;
        for (const QByteArray& arg : nul_items(read_file(c.filePath(QStringLiteral("args")))))
            call.args << QString::fromUtf8(arg);
        call.stdin_data = read_file(c.filePath(QStringLiteral("stdin")));
        call.working_dir = QString::fromUtf8(read_file(c.filePath(QStringLiteral("cwd")))).trimmed();
        for (const QByteArray& item : nul_items(read_file(c.filePath(QStringLiteral("env"))))) {
            // Splits at the first equals sign, so values may contain more of them; items without a
            // name are skipped.
            const qsizetype eq = item.indexOf('=');
            if (eq > 0)
                call.env.insert(QString::fromUtf8(item.left(eq)), QString::fromUtf8(item.mid(eq + 1)));
        }
        call.pid = read_file(c.filePath(QStringLiteral("pid"))).trimmed().toLongLong();
        result << call;
    }
    return result;
}

// Events are processed while waiting, so a QProcess in the test can go on. Only complete records
// count, and more than `count` also ends the wait.
bool FakeRclone::wait_for_calls(int count, int timeout_ms) const {
    return QTest::qWaitFor([&] { return calls().size() >= count; }, scaled_ms(timeout_ms));
}

// Frees only the runs blocked at this moment; a run that reaches the FIFO later hangs until the
// next call.
void FakeRclone::release_hangs() const {
    if (!valid_)
        return;
    // Opening the write side wakes every reader blocked on the FIFO; closing it gives them
    // end of file. Without readers the open fails at once (ENXIO), which is fine.
    const int fd = ::open(QFile::encodeName(dir_.filePath(QStringLiteral("hang"))).constData(),
                          O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}
