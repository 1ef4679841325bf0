#include "window/app_start.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/program_values.h"
#include "platform/platform.h"
#include "window/dark_theme.h"
#include "window/dialogs.h"
#include "window/main_window.h"
#include "window/single_instance.h"
#include "window/slot_guard.h"
#include "window/startup_warmup.h"

#include <QApplication>
#include <QScopeGuard>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

QString start_error_text(const std::exception& error) {
    return QStringLiteral("Fehler beim Start von Velmora:\n\n") + describe_error(error) + u'\n';
}

namespace {
void print_start_error(const QString& text) {
    const QByteArray bytes = (START_ERROR_CAPTION + u'\n' + text).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}
} // namespace

void show_start_error(const QString& text) {
    try {
        print_start_error(text);
        Dialogs& boxes = dialogs();
        if (boxes.can_show())
            boxes.critical(nullptr, START_ERROR_CAPTION, text);
    } catch (...) {
        // Nothing else is left to tell the user with.
    }
}

namespace {
int report_failed_start(const std::exception& error) {
    try {
        show_start_error(start_error_text(error));
    } catch (...) {
    }
    // A failed start must not look like a success to whoever started the program.
    return 1;
}

// The platform plugin Qt will load: its -platform option, else QT_QPA_PLATFORM.
QString chosen_platform(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

QtMessageHandler previous_handler = nullptr;

// Qt ends a start whose platform plugin cannot open its display with a fatal message and an
// abort; the start-error path ends it instead.
void fatal_start_handler(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (type != QtFatalMsg) {
        if (previous_handler)
            previous_handler(type, context, message);
        return;
    }
    // Standard error only: the half-built application can show no box.
    try {
        print_start_error(start_error_text(AppError(QStringLiteral("RuntimeError"), message)));
    } catch (...) {
    }
    std::_Exit(1);
}
} // namespace

int run_application(QApplication& app) {
    try {
        // Closing the window hides it to the tray; only an explicit quit ends the loop.
        app.setQuitOnLastWindowClosed(false);
        apply_dark(app);
        // Declared before the window: on every way out the warm-up has ended first.
        const StartupWarmup warmup;
        std::unique_ptr<Main> window;
        // Logout, kill and Ctrl+C end the program as the tray's Quit entry does. Watched from
        // before the window is built: one that comes meanwhile is taken up once the loop runs.
        const std::unique_ptr<QObject> end_requests =
            platform::layer().watch_end_requests([&window] {
                if (window)
                    guarded([&] { window->quit_application(); });
            });
        window = std::make_unique<Main>();
        window->show();
        return app.exec();
    } catch (const std::exception& error) {
        return report_failed_start(error);
    } catch (...) {
        return report_failed_start(AppError(QStringLiteral("Error"), QString()));
    }
}

int velmora_main(int& argc, char** argv) {
    std::unique_ptr<QApplication> app;
    // The menu bar belongs to the window, as on Windows; looking for a desktop-wide menu
    // service alone costs a fifth of the start.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    const QString no_display = platform::layer().missing_display(chosen_platform(argc, argv));
    if (!no_display.isEmpty())
        return report_failed_start(AppError(QStringLiteral("RuntimeError"), no_display));
    try {
        previous_handler = qInstallMessageHandler(fatal_start_handler);
        const auto restore = qScopeGuard([] { qInstallMessageHandler(previous_handler); });
        app = std::make_unique<QApplication>(argc, argv);
    } catch (const std::exception& error) {
        return report_failed_start(error);
    } catch (...) {
        return report_failed_start(AppError(QStringLiteral("Error"), QString()));
    }
    return run_application(*app);
}

int start_program(int argc, char** argv) {
    fix_start_arguments(argc, argv);
    try {
        fix_program_values();
    } catch (...) {
        // Nothing can be shown yet; the exit status is the only report.
        return 1;
    }
    // A later start wakes the running instance and ends before any window exists.
    if (!ensure_single_instance())
        return 0;
    // Only now: a running instance may be in the middle of a save.
    secure_app_data_files();
    return velmora_main(argc, argv);
}
