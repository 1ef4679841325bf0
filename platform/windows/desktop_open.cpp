#include "platform/platform.h"

#include <QDir>

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

namespace platform {

bool Layer::open_with_default_app(const QString& path) const {
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    // No verb: the shell runs the type's default action, as a double click would.
    const HINSTANCE result =
        ShellExecuteW(nullptr, nullptr, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace platform
