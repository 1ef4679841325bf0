#include "core/errors.h"
#include "platform/platform.h"

#include <QDir>

#include <string>
#include <vector>

#include <windows.h>

namespace platform {
namespace {

HANDLE to_handle(const InstanceHandle& handle) {
    return handle ? reinterpret_cast<HANDLE>(*handle) : nullptr;
}

InstanceHandle from_handle(HANDLE handle) {
    if (!handle)
        return std::nullopt;
    return reinterpret_cast<std::intptr_t>(handle);
}

BOOL CALLBACK collect_window(HWND hwnd, LPARAM lparam) {
    auto* found = reinterpret_cast<QList<TopLevelWindow>*>(lparam);
    if (!IsWindowVisible(hwnd))
        return TRUE;
    const int length = GetWindowTextLengthW(hwnd);
    if (length <= 0)
        return TRUE;
    std::vector<wchar_t> buf(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(hwnd, buf.data(), length + 1);
    found->append(
        TopLevelWindow{reinterpret_cast<std::intptr_t>(hwnd), QString::fromWCharArray(buf.data())});
    return TRUE;
}

// Named kernel objects end at the logon session; a lock on a file in the folder reaches every
// start on that folder. The system drops the lock with the handle, however the process ends,
// and a handle made without security attributes is not inherited by child processes.
InstanceMutex lock_file_in(const QString& dir, const QString& name) {
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir) || name.isEmpty() || name.contains(u'/') ||
        name.contains(u'\\'))
        return {};
    const std::wstring path = QDir::toNativeSeparators(QDir(dir).filePath(name)).toStdWString();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    OVERLAPPED at{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return InstanceMutex{from_handle(file), false};
    if (GetLastError() == ERROR_LOCK_VIOLATION)
        return InstanceMutex{from_handle(file), true};
    CloseHandle(file);
    return {};
}

} // namespace

// Names carry no namespace prefix, so they are local to the user's logon session.
InstanceHandle Layer::create_show_event(const QString& name, const QString&,
                                        InstanceScope scope) const {
    // A start in another logon session cannot show a window on this one's desktop: the
    // session's event carries every request that can be served.
    if (scope == InstanceScope::settings_folder)
        return std::nullopt;
    const std::wstring wide = name.toStdWString();
    return from_handle(CreateEventW(nullptr, FALSE, FALSE, wide.c_str()));
}

InstanceMutex Layer::create_instance_mutex(const QString& name, const QString& app_data_dir,
                                           InstanceScope scope) const {
    if (scope == InstanceScope::settings_folder)
        return lock_file_in(app_data_dir, name);
    const std::wstring wide = name.toStdWString();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
    const DWORD error = GetLastError();
    return InstanceMutex{from_handle(mutex), mutex != nullptr && error == ERROR_ALREADY_EXISTS};
}

bool Layer::set_show_event(const InstanceHandle& event) const {
    return event && SetEvent(to_handle(event)) != 0;
}

bool Layer::take_show_event(const InstanceHandle& event) const {
    // The auto-reset event is consumed by the successful zero-time wait.
    return event && WaitForSingleObject(to_handle(event), 0) == WAIT_OBJECT_0;
}

void Layer::close_instance_handle(const InstanceHandle& handle) const {
    if (handle)
        CloseHandle(to_handle(handle));
}

QList<TopLevelWindow> Layer::visible_top_level_windows() const {
    QList<TopLevelWindow> found;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&found));
    return found;
}

void Layer::restore_and_raise_window(std::intptr_t id) const {
    HWND hwnd = reinterpret_cast<HWND>(id);
    ShowWindow(hwnd, SW_RESTORE);
    SetForegroundWindow(hwnd);
    BringWindowToTop(hwnd);
}

void Layer::open_store_updates_page() const {
    // Looked up at run time, so a system without the shell library reports an error
    // instead of failing to load the program.
    using Fn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (!shell)
        throw AppError(QStringLiteral("OSError"), QStringLiteral("shell32.dll cannot be loaded."));
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, "ShellExecuteW")));
    if (!fn)
        throw AppError(QStringLiteral("OSError"),
                       QStringLiteral("ShellExecuteW is not available."));
    const auto result =
        reinterpret_cast<INT_PTR>(fn(nullptr, L"open", L"ms-windows-store://downloadsandupdates",
                                     nullptr, nullptr, SW_SHOWNORMAL));
    // Values up to 32 are error codes, for instance when no Store app is installed.
    if (result <= 32)
        throw AppError(QStringLiteral("OSError"),
                       QStringLiteral("ShellExecuteW failed with code %1.")
                           .arg(static_cast<long long>(result)));
}

} // namespace platform
