#include "platform/platform.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr std::array<int, 3> end_signals{SIGTERM, SIGHUP, SIGINT};
// The handler writes to [0]; the event loop reads [1]. Made once, kept for the process.
int wake_pair[2] = {-1, -1};

// A signal handler may do next to nothing safely: one write, and errno left as it was.
void wake_event_loop(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_pair[0], &byte, 1);
    errno = saved;
}

// Empties the pair; true when a request was waiting.
bool take_requests() {
    bool any = false;
    std::array<char, 64> buffer{};
    while (::read(wake_pair[1], buffer.data(), buffer.size()) > 0)
        any = true;
    return any;
}

class EndRequestWatch : public QObject {
public:
    explicit EndRequestWatch(std::function<void()> on_request)
        : notifier_(wake_pair[1], QSocketNotifier::Read), on_request_(std::move(on_request)) {
        // What an earlier watch left unread is no request to this one.
        take_requests();
        connect(&notifier_, &QSocketNotifier::activated, this, [this] {
            if (!take_requests())
                return;
            try {
                on_request_();
            } catch (...) {
            }
        });
        struct sigaction action {};
        action.sa_handler = wake_event_loop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < end_signals.size(); ++i)
            ::sigaction(end_signals[i], &action, &previous_[i]);
    }

    ~EndRequestWatch() override {
        for (size_t i = 0; i < end_signals.size(); ++i)
            ::sigaction(end_signals[i], &previous_[i], nullptr);
    }

    EndRequestWatch(const EndRequestWatch&) = delete;
    EndRequestWatch& operator=(const EndRequestWatch&) = delete;

private:
    QSocketNotifier notifier_;
    std::function<void()> on_request_;
    std::array<struct sigaction, end_signals.size()> previous_{};
};

} // namespace

std::unique_ptr<QObject> Layer::watch_end_requests(std::function<void()> on_request) const {
    // Non-blocking: a handler must never wait, and a full pair already holds a request.
    // Close-on-exec: rclone must not hold the program's end of it.
    static const bool made =
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, wake_pair) == 0;
    if (!made)
        return nullptr;
    return std::make_unique<EndRequestWatch>(std::move(on_request));
}

} // namespace platform
