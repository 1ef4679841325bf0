#include "mounting/running_mounts.h"

#include "platform/platform.h"

#include <QRegularExpression>
#include <QSet>

#include <exception>

namespace {

// The values of every "--volname" among the arguments of one command line.
QStringList volume_names_of(const QStringList& argv) {
    QStringList names;
    for (qsizetype i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == u"--volname")
            names << argv[i + 1];
    return names;
}

// Whether the arguments hold `run` as consecutive arguments; an empty run is always there.
bool holds_run(const QStringList& argv, const QStringList& run) {
    if (run.isEmpty())
        return true;
    for (qsizetype i = 0; i + run.size() <= argv.size(); ++i)
        if (argv.mid(i, run.size()) == run)
            return true;
    return false;
}

// Whether the arguments of a mount have `remote` right after "mount", and `server` among them:
// an inline SFTP remote names only the path, its server comes in the options.
bool mounts_remote(const QStringList& argv, const QString& remote, const QStringList& server) {
    const qsizetype mount = argv.indexOf(QStringLiteral("mount"));
    return mount >= 0 && argv.value(mount + 1) == remote && holds_run(argv, server);
}

} // namespace

QStringList running_rclone_lines(int timeout_ms) {
    try {
        return platform::layer().rclone_command_lines(timeout_ms).value_or(QStringList());
    } catch (const std::exception&) {
        return {};
    }
}

QStringList lines_of_target(const QStringList& lines, const QString& name,
                            const TargetContext& context) {
    // Looked up once per call: the names of all targets, as they are and case-folded.
    QSet<QString> exact_names;
    QSet<QString> folded_names;
    for (const QString& target : context.target_names) {
        exact_names.insert(target);
        folded_names.insert(target.toCaseFolded());
    }
    const QString folded_name = name.toCaseFolded();
    QStringList exact;
    QStringList any_case;
    QStringList renamed;
    for (const QString& line : lines) {
        const QStringList argv = platform::Layer::split_command_line(line);
        const QStringList volumes = volume_names_of(argv);
        if (volumes.isEmpty())
            continue;
        if (volumes.contains(name)) {
            exact << line;
            continue;
        }
        bool other_case = false;
        bool another_targets = false; // named after another target: its mount, never ours
        bool any_target = false;
        for (const QString& volume : volumes) {
            const QString folded = volume.toCaseFolded();
            other_case = other_case || folded == folded_name;
            another_targets = another_targets || exact_names.contains(volume);
            any_target = any_target || folded_names.contains(folded);
        }
        if (other_case && !another_targets)
            any_case << line;
        else if (!any_target && !context.remote.isEmpty() &&
                 mounts_remote(argv, context.remote, context.server))
            renamed << line;
    }
    if (!exact.isEmpty())
        return exact;
    if (!any_case.isEmpty())
        return any_case;
    return renamed;
}

QString running_mount_letter(const QStringList& lines, const QString& name,
                             const TargetContext& context) {
    static const QRegularExpression letter(
        QStringLiteral("mount\\s+(?:[^\\s]+\\s+|\"?[^\"]+\"?\\s+)?([a-zA-Z]:)"));
    for (const QString& line : lines_of_target(lines, name, context)) {
        const QRegularExpressionMatch m = letter.match(line);
        if (m.hasMatch())
            return m.captured(1).toUpper();
    }
    return QString();
}

int running_rc_port(const QStringList& lines, const QString& name, const TargetContext& context) {
    static const QRegularExpression port(QStringLiteral("--rc-addr\\s+127\\.0\\.0\\.1:(\\d+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : lines_of_target(lines, name, context)) {
        const QRegularExpressionMatch m = port.match(line);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const int value = m.captured(1).toInt(&ok);
        if (ok && value >= 1 && value <= 65535)
            return value;
    }
    return 0;
}
