// Time from process start to the main window being mapped on the X server, for velmora and
// for a bare Qt window, several runs each. Run under an X server and a session bus of its own,
// as a desktop has them (without a bus the tray icon alone waits ~25 ms for one):
//   xvfb-run -a dbus-run-session build/bench/startup_bench [runs]
// The window counts as shown when the server reports it mapped (MapNotify on the root).

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

struct Display {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

Display open_display() {
    Display display;
    int screen_number = 0;
    display.connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(display.connection)) {
        std::fprintf(stderr, "cannot open the X display (run under xvfb-run)\n");
        std::exit(2);
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(display.connection));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&it);
    display.root = it.data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(display.connection, display.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(display.connection);
    return display;
}

void drain(Display& display) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(display.connection))
        std::free(event);
}

// Milliseconds from spawning `program` until a window is mapped; negative on failure.
double one_run(Display& display, const std::string& program) {
    drain(display);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    double elapsed = -1;
    const auto deadline = start + std::chrono::seconds(30);
    pollfd fd{xcb_get_file_descriptor(display.connection), POLLIN, 0};
    while (elapsed < 0 && Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(display.connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && elapsed < 0)
                elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::free(event);
        }
        if (elapsed < 0)
            poll(&fd, 1, 50);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    // A settings folder of the benchmark's own; the first run creates config.ini there, the
    // later ones start as a user would every day.
    char base[] = "/tmp/velmora-bench-XXXXXX";
    if (!mkdtemp(base)) {
        std::perror("mkdtemp");
        return 2;
    }
    setenv("XDG_CONFIG_HOME", (std::string(base) + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(base) + "/data").c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");

    Display display = open_display();
    std::vector<double> velmora_times, bare_times;
    one_run(display, VELMORA_EXE); // first start: writes config.ini, not counted
    for (int i = 0; i < runs; ++i) {
        const double v = one_run(display, VELMORA_EXE);
        const double b = one_run(display, BARE_WINDOW_EXE);
        if (v < 0 || b < 0) {
            std::fprintf(stderr, "run %d: no window was mapped\n", i + 1);
            return 1;
        }
        velmora_times.push_back(v);
        bare_times.push_back(b);
        std::printf("run %2d: velmora %7.1f ms   bare Qt window %7.1f ms\n", i + 1, v, b);
    }
    const double v = median(velmora_times);
    const double b = median(bare_times);
    std::printf("median of %d runs: velmora %.1f ms, bare Qt window %.1f ms, ratio %.2f\n", runs, v, b, v / b);
    xcb_disconnect(display.connection);
    std::system((std::string("rm -rf ") + base).c_str());
    return 0;
}
