/*
 * Starts a child process and measures the milliseconds until the X server reports a newly mapped
 * top-level window. open_display has to run first, because it subscribes the connection to the
 * events that start_until_mapped waits for. The pid in the returned Started then goes to stop,
 * which ends the child before the next run.
 */
#pragma once
// Starting a program and timing it until the X server maps its window (MapNotify on the
// root), for the benchmarks that run under xvfb-run.

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

struct Display {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

inline Display open_display() {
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
    // Substructure notification on the root reports the mapping of its direct children, whichever
    // client owns them.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(display.connection, display.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(display.connection);
    return display;
}

struct Started {
    pid_t pid = 0;
    double map_ms = -1; // negative: no window was mapped within 30 s
};

// Spawns `program` and waits for the first window it maps.
inline Started start_until_mapped(Display& display, const std::string& program) {
    // A MapNotify left over from an earlier run would end this wait at once.
    while (xcb_generic_event_t* event = xcb_poll_for_event(display.connection))
        std::free(event);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    Started started;
    const auto start = Clock::now();
    if (posix_spawn(&started.pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        started.pid = 0;
        return started;
    }
    const auto deadline = start + std::chrono::seconds(30);
    pollfd fd{xcb_get_file_descriptor(display.connection), POLLIN, 0};
    while (started.map_ms < 0 && Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(display.connection)) {
            // The top bit only marks events sent by another client, so it is masked off. The loop
            // goes on draining, but the first time stays.
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && started.map_ms < 0)
                started.map_ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::free(event);
        }
        // Wakes on new data, or after 50 ms so that the deadline is checked again.
        if (started.map_ms < 0)
            poll(&fd, 1, 50);
    }
    return started;
}

inline void stop(pid_t pid) {
    // A failed spawn leaves pid 0, and kill would take 0 as the caller's whole process group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace bench
