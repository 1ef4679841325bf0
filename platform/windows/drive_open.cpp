/*
 * Opens a drive's root folder through the shell and turns a failure into readable text.
 */
#include "platform/platform.h"

#include "core/drive_letters.h"

#include <windows.h>

#include <shellapi.h>

namespace platform {

bool Layer::open_drive_root(const QString& letter, QString* error) const {
    // The backslash matters: "X:" alone means the current folder on that drive, "X:\" its root.
    const QString root = without_trailing_separators(letter) + QLatin1Char('\\');
    const std::wstring path = root.toStdWString();
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values up to 32 are error codes.
    if (reinterpret_cast<INT_PTR>(result) > 32)
        return true;
    if (error) {
        const DWORD code = GetLastError();
        wchar_t buf[512] = {};
        const DWORD n =
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buf, static_cast<DWORD>(sizeof(buf) / sizeof(buf[0])), nullptr);
        *error = QString::fromWCharArray(buf, static_cast<int>(n)).trimmed();
        // A code without a system text leaves the string empty, so ShellExecute's own return value
        // is reported instead.
        if (error->isEmpty())
            *error =
                QStringLiteral("ShellExecute failed (%1)").arg(reinterpret_cast<INT_PTR>(result));
    }
    return false;
}

} // namespace platform
