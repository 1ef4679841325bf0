/*
 * Reads the drive letter or remote-control port of a target's mount out of rclone command lines.
 * The lines are first narrowed to those carrying the target's volume name, then searched in order
 * until one gives a usable value. The searches work on the list they are given and start no
 * listing themselves, so one listing can serve many targets.
 */
#include "mounting/running_mounts.h"

#include "platform/platform.h"

#include <QRegularExpression>

#include <exception>

namespace {

// The name is escaped so that a dot or bracket in it matches only itself. The closing group
// demands whitespace or the end, so "web" does not match "--volname web2".
QRegularExpression volume_name_pattern(const QString& name, bool exact_case) {
    const QString escaped = QRegularExpression::escape(name);
    const QString text = QStringLiteral("--volname\\s+(?:\"") + escaped + QStringLiteral("\"|") +
                         escaped + QStringLiteral(")(?:\\s|$)");
    return QRegularExpression(text, exact_case ? QRegularExpression::NoPatternOption
                                               : QRegularExpression::CaseInsensitiveOption);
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

QStringList lines_of_target(const QStringList& lines, const QString& name) {
    for (const bool exact_case : {true, false}) {
        const QRegularExpression pattern = volume_name_pattern(name, exact_case);
        QStringList found;
        for (const QString& line : lines)
            if (pattern.match(line).hasMatch())
                found << line;
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QString running_mount_letter(const QStringList& lines, const QString& name) {
    // The optional group skips the remote. In "mount web:/data x: --volname web" it takes
    // "web:/data ", then "x:" is captured and returned as "X:".
    static const QRegularExpression letter(
        QStringLiteral("mount\\s+(?:[^\\s]+\\s+|\"?[^\"]+\"?\\s+)?([a-zA-Z]:)"));
    for (const QString& line : lines_of_target(lines, name)) {
        const QRegularExpressionMatch m = letter.match(line);
        if (m.hasMatch())
            return m.captured(1).toUpper();
    }
    return QString();
}

int running_rc_port(const QStringList& lines, const QString& name) {
    static const QRegularExpression port(QStringLiteral("--rc-addr\\s+127\\.0\\.0\\.1:(\\d+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : lines_of_target(lines, name)) {
        const QRegularExpressionMatch m = port.match(line);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const int value = m.captured(1).toInt(&ok);
        // A number too long for int leaves ok false, and 70000 is out of range; either way the
        // next line is tried.
        if (ok && value >= 1 && value <= 65535)
            return value;
    }
    return 0;
}
