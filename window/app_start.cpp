#include "window/app_start.h"

#include "core/errors.h"
#include "window/dark_theme.h"
#include "window/dialogs.h"
#include "window/main_window.h"
#include "window/startup_warmup.h"

#include <QApplication>
#include <cstdio>
#include <memory>

QString start_error_text(const std::exception& error) {
    return QStringLiteral("Fehler beim Start von Velmora:\n\n") + describe_error(error) + u'\n';
}

void show_start_error(const QString& text) {
    try {
        const QByteArray bytes = (START_ERROR_CAPTION + u'\n' + text).toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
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
} // namespace

int run_application(QApplication& app) {
    try {
        // Closing the window hides it to the tray; only an explicit quit ends the loop.
        app.setQuitOnLastWindowClosed(false);
        apply_dark(app);
        // Declared before the window: on every way out the warm-up has ended first.
        const StartupWarmup warmup;
        const auto window = std::make_unique<Main>();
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
    try {
        app = std::make_unique<QApplication>(argc, argv);
    } catch (const std::exception& error) {
        return report_failed_start(error);
    } catch (...) {
        return report_failed_start(AppError(QStringLiteral("Error"), QString()));
    }
    return run_application(*app);
}
