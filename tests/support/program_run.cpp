#include "support/program_run.h"

#include <QProcessEnvironment>

ProgramRun::ProgramRun(const QString& program, const QString& base, const QString& temp) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/data"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The single-instance lock would lie in a runtime folder that other runs share.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!temp.isEmpty())
        env.insert(QStringLiteral("TMPDIR"), temp);
    process.setProcessEnvironment(env);
    process.setProgram(program);
}

ProgramRun::~ProgramRun() {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}
