#include "platform/quiet_commands.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <memory>
#include <vector>

namespace platform {

void run_quietly(const QList<QStringList>& commands, int timeout_ms,
                 const std::function<void(QProcess&)>& prepare) {
    const QDeadlineTimer deadline =
        timeout_ms > 0 ? QDeadlineTimer(timeout_ms) : QDeadlineTimer(QDeadlineTimer::Forever);
    // QProcess takes -1 for no limit.
    const auto left_ms = [&deadline] {
        return deadline.isForever() ? -1 : static_cast<int>(deadline.remainingTime());
    };
    std::vector<std::unique_ptr<QProcess>> children;
    for (const QStringList& command : commands) {
        if (command.isEmpty())
            continue;
        auto child = std::make_unique<QProcess>();
        if (prepare)
            prepare(*child);
        child->setStandardInputFile(QProcess::nullDevice());
        child->setStandardOutputFile(QProcess::nullDevice());
        child->setStandardErrorFile(QProcess::nullDevice());
        child->start(command.first(), command.mid(1));
        children.push_back(std::move(child));
    }
    for (const auto& child : children) {
        if (child->waitForStarted(left_ms()) && child->waitForFinished(left_ms()))
            continue;
        child->kill();
        child->waitForFinished(1000);
    }
}

} // namespace platform
