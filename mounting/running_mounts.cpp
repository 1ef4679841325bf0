#include "mounting/running_mounts.h"

#include "platform/platform.h"

#include <QRegularExpression>

#include <exception>

namespace {

QRegularExpression volume_name_pattern(const QString& name, bool exact_case) {
    const QString escaped = QRegularExpression::escape(name);
    const QString text = QStringLiteral("--volname\\s+(?:\"") + escaped + QStringLiteral("\"|") +
                         escaped + QStringLiteral(")(?:\\s|$)");
    return QRegularExpression(text, exact_case ? QRegularExpression::NoPatternOption
                                               : QRegularExpression::CaseInsensitiveOption);
}

// The mount lines whose remote, the argument after "mount", is `remote` and that carry a
// volume name: every mount the program starts has one.
QStringList lines_with_remote(const QStringList& lines, const QString& remote) {
    if (remote.isEmpty())
        return {};
    // The remote as the command line shows it: quoted when it holds a blank.
    const QRegularExpression pattern(
        QStringLiteral("(?:^|\\s)mount\\s+") +
        QRegularExpression::escape(platform::Layer::join_command_line({remote})) +
        QStringLiteral("(?:\\s|$)"));
    static const QRegularExpression volume_name(QStringLiteral("--volname\\s"));
    QStringList found;
    for (const QString& line : lines)
        if (pattern.match(line).hasMatch() && volume_name.match(line).hasMatch())
            found << line;
    return found;
}

} // namespace

QStringList running_rclone_lines(int timeout_ms) {
    try {
        return platform::layer().rclone_command_lines(timeout_ms).value_or(QStringList());
    } catch (const std::exception&) {
        return {};
    }
}

bool volume_name_matches(const QString& line, const QString& name, bool exact_case) {
    return volume_name_pattern(name, exact_case).match(line).hasMatch();
}

QStringList lines_of_target(const QStringList& lines, const QString& name,
                            const TargetContext& context) {
    // Named after another target: that target's mount, never this one's.
    const auto another_targets = [&](const QString& line, bool exact_case) {
        for (const QString& target : context.target_names)
            if (target != name && volume_name_matches(line, target, exact_case))
                return true;
        return false;
    };
    QStringList exact;
    QStringList any_case;
    for (const QString& line : lines) {
        if (volume_name_matches(line, name, true))
            exact << line;
        else if (volume_name_matches(line, name, false) && !another_targets(line, true))
            any_case << line;
    }
    if (!exact.isEmpty())
        return exact;
    if (!any_case.isEmpty())
        return any_case;
    QStringList renamed;
    for (const QString& line : lines_with_remote(lines, context.remote))
        if (!another_targets(line, false))
            renamed << line;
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
