/*
 * Decides through a named mutex whether this process is the first instance, and lets a later start
 * wake the running one through a shared event. ensure_single_instance fills the two global
 * handles, _check_show_event takes the event in the running instance and shows its window, and
 * release_single_instance empties both handles. A later start also tries to raise the existing
 * window directly, finding it by title.
 */
#include "window/single_instance.h"

#include "core/program_values.h"
#include "window/main_window.h"

#include <utility>

platform::InstanceHandle _MUTEX_HANDLE;
platform::InstanceHandle _SHOW_EVENT_HANDLE;

qsizetype first_instance_window_title(const QStringList& titles, const QStringList& names) {
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const QString& title = titles.at(i);
        for (const QString& name : names) {
            if (name.isEmpty())
                continue;
            // The blank keeps longer words out: for the name "App", "App 2" matches and "Apple"
            // does not.
            if (title == name || title.startsWith(name + u' '))
                return i;
        }
    }
    return -1;
}

bool bring_existing_window_to_front() {
    try {
        const platform::Layer& sys = platform::layer();
        const QList<platform::TopLevelWindow> windows = sys.visible_top_level_windows();
        QStringList titles;
        for (const platform::TopLevelWindow& window : windows)
            titles.append(window.title);
        const qsizetype found = first_instance_window_title(titles);
        if (found < 0)
            return false;
        // The index fits `windows` too, because `titles` got one entry per window in the same
        // order.
        sys.restore_and_raise_window(windows.at(found).id);
        return true;
    } catch (...) {
        // Raising is a courtesy: the running instance's own poll shows the window anyway.
        return false;
    }
}

bool ensure_single_instance() {
    try {
        const platform::Layer& sys = platform::layer();
        const QString dir = program_values().app_data_dir;
        // The event exists before the mutex, so a start that finds the mutex finds the event.
        _SHOW_EVENT_HANDLE = sys.create_show_event(SHOW_EVENT_NAME, dir);
        const platform::InstanceMutex mutex = sys.create_instance_mutex(MUTEX_NAME, dir);
        _MUTEX_HANDLE = mutex.handle;
        // Without a mutex handle nothing shows that another instance runs, so the start goes on.
        if (!_MUTEX_HANDLE || !mutex.already_existed)
            return true;
        (void)sys.set_show_event(_SHOW_EVENT_HANDLE);
        (void)bring_existing_window_to_front();
        return false;
    } catch (...) {
        return true;
    }
}

void release_single_instance() {
    const platform::Layer& sys = platform::layer();
    // The event first: once the mutex is gone a new first instance may create its own.
    platform::InstanceHandle event = std::exchange(_SHOW_EVENT_HANDLE, std::nullopt);
    // Both globals are emptied before either close, so a throwing close leaves no stale handle
    // behind.
    platform::InstanceHandle mutex = std::exchange(_MUTEX_HANDLE, std::nullopt);
    try {
        sys.close_instance_handle(event);
    } catch (...) {
    }
    try {
        sys.close_instance_handle(mutex);
    } catch (...) {
    }
}

void Main::_check_show_event() {
    if (!_SHOW_EVENT_HANDLE)
        return;
    if (platform::layer().take_show_event(_SHOW_EVENT_HANDLE))
        show_window();
}
