// The program's own start with scripted boxes, for tests that must end a real process of the
// program while it does what a person asked for. Every prompt is answered with the text of
// VELMORA_SCRIPTED_ANSWER; once the event loop runs, the target named by
// VELMORA_SCRIPTED_MOUNT (if any) is selected and mounted through the toolbar's entry.
// Standard output gets "running" when the window is up, then a line per box shown.

#include "support/mount_fixture.h"
#include "support/scripted_dialogs.h"
#include "targets/target_table_widget.h"
#include "window/app_start.h"
#include "window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

Main* shown_window() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Main*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

// Runs as the application object is made, before the window exists: the timer looks for the
// window from within the event loop.
void act_once_running() {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        Main* window = shown_window();
        if (!window)
            return;
        timer->stop();
        timer->deleteLater();
        say(QStringLiteral("running"));
        const QString name = qEnvironmentVariable("VELMORA_SCRIPTED_MOUNT");
        if (name.isEmpty())
            return;
        window->table->selectRow(row_of(*window, name));
        window->action_mount_sel->trigger();
    });
    timer->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(act_once_running)

int main(int argc, char** argv) {
    ScriptedDialogs boxes;
    if (qEnvironmentVariableIsSet("VELMORA_SCRIPTED_ANSWER"))
        boxes.prompt_answers = {qEnvironmentVariable("VELMORA_SCRIPTED_ANSWER")};
    boxes.on_call = [](const DialogCall& call) {
        say(QStringLiteral("box %1: %2: %3")
                .arg(static_cast<int>(call.kind))
                .arg(call.title, call.text));
    };
    return start_program(argc, argv);
}
