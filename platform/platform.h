#pragma once
// What the program needs of the operating system, in its own terms. The member functions of
// Layer are the real implementation for the system the program is built for (platform/posix/
// or platform/windows/); tests derive from Layer and override what a real system cannot
// produce on demand, then install the double with set_layer().

#include <QString>
#include <QStringList>
#include <QList>
#include <cstdint>
#include <optional>

namespace platform {

// ---- Single instance: value types ---------------------------------------------------
// A handle of a named single-instance object (a Windows HANDLE, here a descriptor);
// empty when creating the object failed.
using InstanceHandle = std::optional<std::intptr_t>;

struct InstanceMutex {
    InstanceHandle handle;
    bool already_existed = false; // another process holds the object: this start is not the first
};

struct TopLevelWindow {
    std::intptr_t id = 0; // HWND
    QString title;
};

class Layer {
public:
    virtual ~Layer() = default;

    // ---- Folders and program identity -------------------------------------------------
    // The per-user roaming settings folder (APPDATA; here XDG_CONFIG_HOME or ~/.config).
    virtual QString app_data_base() const;
    // The system's temporary folder.
    virtual QString temp_dir() const;
    // Creates `path` and missing parents; the last folder is private to the user.
    virtual bool make_private_dirs(const QString& path) const;
    // Whether an existing folder belongs to the current user and no one else can enter it.
    virtual bool is_private_dir(const QString& path) const;
    // The absolute folder of the running program file; usable before QApplication exists.
    virtual QString program_dir() const;
    // GetCurrentPackageFamilyName asked for the length only: its result code, or nothing
    // when the call itself is unavailable.
    virtual std::optional<long> package_family_name_result() const;

    // ---- Captured process runs ---------------------------------------------------------

    // ---- Program search and drives -----------------------------------------------------

    // ---- Long-running processes --------------------------------------------------------

    // ---- Single instance ---------------------------------------------------------------
    // The named objects live per user session: Windows keeps them in the logon session;
    // here they are files in $XDG_RUNTIME_DIR, else in `fallback_dir` (the settings folder).
    // Creates, or opens when it exists, the named show request (an auto-reset event, not
    // signalled when new).
    virtual InstanceHandle create_show_event(const QString& name, const QString& fallback_dir) const;
    // Creates, or opens when it exists, the named guard object. It lasts as long as a
    // process holds it, and no child process inherits it.
    virtual InstanceMutex create_instance_mutex(const QString& name, const QString& fallback_dir) const;
    // Signals the show request; several signals before one take count once.
    virtual bool set_show_event(const InstanceHandle& event) const;
    // Zero-time wait: true when a request was pending, which is consumed. Never blocks.
    virtual bool take_show_event(const InstanceHandle& event) const;
    virtual void close_instance_handle(const InstanceHandle& handle) const;
    // Visible top-level windows with a non-empty title, in the system's enumeration order.
    virtual QList<TopLevelWindow> visible_top_level_windows() const;
    // Restores a window out of minimised or maximised state and brings it to the
    // foreground; results ignored.
    virtual void restore_and_raise_window(std::intptr_t id) const;
    // Opens the Store app's downloads-and-updates page without waiting; throws AppError
    // when the Store cannot be reached.
    virtual void open_store_updates_page() const;

    // ---- Shell, terminal and desktop ---------------------------------------------------
};

// The layer in force: the real one unless a test installed a double.
Layer& layer();
// Installs a double (not owned); nullptr restores the real layer.
void set_layer(Layer* replacement);

} // namespace platform
