#include "platform/platform.h"

#include <QMetaObject>
#include <QMutex>

#include <utility>

#include <windows.h>

namespace platform {
namespace {

class EndRequestWatch;

// The console's handler runs on a thread of its own; it hands each request to the watch
// that is in force, on the watch's thread.
QMutex watch_lock;
EndRequestWatch* current_watch = nullptr;

class EndRequestWatch : public QObject {
public:
    explicit EndRequestWatch(std::function<void()> on_request)
        : on_request_(std::move(on_request)) {
        const QMutexLocker guard(&watch_lock);
        previous_ = std::exchange(current_watch, this);
    }

    ~EndRequestWatch() override {
        const QMutexLocker guard(&watch_lock);
        if (current_watch == this)
            current_watch = previous_;
    }

    EndRequestWatch(const EndRequestWatch&) = delete;
    EndRequestWatch& operator=(const EndRequestWatch&) = delete;

    void take_request() {
        try {
            on_request_();
        } catch (...) {
        }
    }

private:
    std::function<void()> on_request_;
    EndRequestWatch* previous_ = nullptr;
};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    const QMutexLocker guard(&watch_lock);
    if (!current_watch)
        return FALSE;
    // Queued: a watch destroyed before the event loop gets to it drops the call. After a
    // close the system ends the process soon after this returns, whatever the loop does.
    EndRequestWatch* watch = current_watch;
    QMetaObject::invokeMethod(
        watch, [watch] { watch->take_request(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

std::unique_ptr<QObject> Layer::watch_end_requests(std::function<void()> on_request) const {
    static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    if (!installed)
        return nullptr;
    return std::make_unique<EndRequestWatch>(std::move(on_request));
}

} // namespace platform
