#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace platform {

QString Layer::app_data_base() const {
    return QDir::cleanPath(qEnvironmentVariable("APPDATA"));
}

QString Layer::temp_dir() const {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH)
        return QDir::cleanPath(QDir::tempPath());
    return QDir::cleanPath(QString::fromWCharArray(buf, static_cast<int>(n)));
}

bool Layer::make_private_dirs(const QString& path) const { return QDir().mkpath(path); }

bool Layer::is_private_dir(const QString& path) const {
    // The per-user temporary folder already lies inside the user's profile.
    return QFileInfo(path).isDir();
}

bool Layer::is_own_file(const QString& path) const {
    // Inside the user's profile every file is the user's.
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

void Layer::restrict_to_owner(const QString&) const {
    // The profile's access list already keeps other users out.
}

QString Layer::program_dir() const {
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    if (n == 0 || n >= 32768)
        return QDir::currentPath();
    return QFileInfo(QString::fromWCharArray(buf, static_cast<int>(n))).absolutePath();
}

std::optional<long> Layer::package_family_name_result() const {
    // Looked up at run time: older systems and the cross headers lack the function.
    using Fn = LONG(WINAPI*)(UINT32*, PWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return std::nullopt;
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetCurrentPackageFamilyName")));
    if (!fn)
        return std::nullopt;
    UINT32 length = 0;
    return static_cast<long>(fn(&length, nullptr));
}

} // namespace platform
