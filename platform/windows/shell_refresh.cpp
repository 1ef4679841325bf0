#include "platform/platform.h"

#include <windows.h>

#include <shlobj.h>

namespace platform {

void Layer::notify_folder_changed(const QString& drive_root) const {
    const std::wstring path = drive_root.toStdWString();
    // No SHCNF_FLUSH: the shell handles the event on its own time.
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, path.c_str(), nullptr);
}

void Layer::refresh_file_manager_windows(const QString& drive) const {
    // The drive goes into a script: nothing but a letter and a colon may reach it.
    if (!is_plain_drive(drive))
        return;
    QString powershell = search_path_lookup(QStringLiteral("powershell.exe"));
    if (powershell.isEmpty())
        powershell = search_path_lookup(QStringLiteral("powershell"));
    if (powershell.isEmpty())
        return;
    const QStringList args = {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                              QStringLiteral("-Command"), file_manager_refresh_script(drive)};
    QString error;
    // Not waited for: the handle is dropped and the script ends on its own.
    start_process(powershell, args, QString(), {}, &error);
}

} // namespace platform
