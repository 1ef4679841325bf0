#include "window/single_instance.h"

#include "core/program_values.h"
#include "window/main_window.h"

#include <utility>

platform::InstanceHandle _MUTEX_HANDLE;
platform::InstanceHandle _SHOW_EVENT_HANDLE;
platform::InstanceHandle _FOLDER_MUTEX_HANDLE;
platform::InstanceHandle _FOLDER_SHOW_EVENT_HANDLE;

namespace {

bool held_elsewhere(const platform::InstanceMutex& mutex) {
    return mutex.handle && mutex.already_existed;
}

} // namespace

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
        using platform::InstanceScope;
        const platform::Layer& sys = platform::layer();
        const QString dir = program_values().app_data_dir;
        // The events exist before the mutexes, so a start that finds a mutex finds its event.
        _SHOW_EVENT_HANDLE = sys.create_show_event(SHOW_EVENT_NAME, dir, InstanceScope::session);
        _FOLDER_SHOW_EVENT_HANDLE =
            sys.create_show_event(SHOW_EVENT_NAME, dir, InstanceScope::settings_folder);
        const platform::InstanceMutex mutex =
            sys.create_instance_mutex(MUTEX_NAME, dir, InstanceScope::session);
        _MUTEX_HANDLE = mutex.handle;
        bool second = held_elsewhere(mutex);
        // Two starts on one config.ini would undo each other's saves, whatever their sessions.
        if (!second) {
            const platform::InstanceMutex folder =
                sys.create_instance_mutex(MUTEX_NAME, dir, InstanceScope::settings_folder);
            _FOLDER_MUTEX_HANDLE = folder.handle;
            second = held_elsewhere(folder);
        }
        if (!second)
            return true;
        // The first instance polls both; whichever it shares with this start reaches it.
        (void)sys.set_show_event(_SHOW_EVENT_HANDLE);
        (void)sys.set_show_event(_FOLDER_SHOW_EVENT_HANDLE);
        (void)bring_existing_window_to_front();
        return false;
    } catch (...) {
        return true;
    }
}

void release_single_instance() {
    const platform::Layer& sys = platform::layer();
    // The events first: once the mutexes are gone a new first instance may create its own.
    for (platform::InstanceHandle* handle :
         {&_SHOW_EVENT_HANDLE, &_FOLDER_SHOW_EVENT_HANDLE, &_MUTEX_HANDLE, &_FOLDER_MUTEX_HANDLE}) {
        const platform::InstanceHandle taken = std::exchange(*handle, std::nullopt);
        try {
            sys.close_instance_handle(taken);
        } catch (...) {
        }
    }
}

void Main::_check_show_event() {
    const platform::Layer& sys = platform::layer();
    // Both are consumed, so requests that came through both show the window once.
    const bool session = _SHOW_EVENT_HANDLE && sys.take_show_event(_SHOW_EVENT_HANDLE);
    const bool folder = _FOLDER_SHOW_EVENT_HANDLE && sys.take_show_event(_FOLDER_SHOW_EVENT_HANDLE);
    if (session || folder)
        show_window();
}
