#include "platform/platform.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

RunResult Layer::run_captured(const QString& program, const QStringList& args,
                              const QByteArray& stdin_data, int timeout_ms,
                              const EnvAdditions& env, const QString& working_dir) const {
    RunResult result;

    // The QProcess lives and is waited on in the calling thread only, so no event loop is
    // needed and no other thread ever touches it.
    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(args);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.constBegin(); it != env.constEnd(); ++it)
        environment.insert(it.key(), it.value());
    proc.setProcessEnvironment(environment);
    if (!working_dir.isEmpty())
        proc.setWorkingDirectory(working_dir);
    // A session of its own: no controlling terminal that could ask for a password, and one
    // process group that a time-out can kill as a whole.
    proc.setChildProcessModifier([] { ::setsid(); });

    proc.start(QIODevice::ReadWrite);
    if (!proc.waitForStarted(-1)) {
        result.start_error = proc.errorString();
        return result;
    }
    result.started = true;

    if (!stdin_data.isEmpty())
        proc.write(stdin_data);
    proc.closeWriteChannel();

    if (!proc.waitForFinished(timeout_ms > 0 ? timeout_ms : -1) && proc.state() != QProcess::NotRunning) {
        result.timed_out = true;
        const qint64 pid = proc.processId();
        // The child is not reaped yet, so its pid still names its own process group.
        if (pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        proc.kill();
        proc.waitForFinished(-1);
    }

    result.std_out = proc.readAllStandardOutput();
    result.std_err = proc.readAllStandardError();
    if (!result.timed_out) {
        result.crashed = proc.exitStatus() == QProcess::CrashExit;
        result.exit_code = result.crashed ? -1 : proc.exitCode();
    }
    return result;
}

} // namespace platform
