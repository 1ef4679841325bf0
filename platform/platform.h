#pragma once
// What the program needs of the operating system, in its own terms. The member functions of
// Layer are the real implementation for the system the program is built for (platform/posix/
// or platform/windows/); tests derive from Layer and override what a real system cannot
// produce on demand, then install the double with set_layer().

#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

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

    // ---- Shell, terminal and desktop ---------------------------------------------------
    // Starts a console program in a window of its own (CREATE_NEW_CONSOLE; here the first of
    // x-terminal-emulator and xterm on PATH) and does not wait for it. On failure returns
    // false and sets `error` to the reason.
    virtual bool start_in_terminal(const QString& program, const QStringList& arguments,
                                   QString* error) const;
    // The file-dialog filter that shows every file ("*.*" on Windows; "*" here, where key
    // files such as id_ed25519 have no dot).
    virtual QString all_files_filter() const;
};

// The layer in force: the real one unless a test installed a double.
Layer& layer();
// Installs a double (not owned); nullptr restores the real layer.
void set_layer(Layer* replacement);

} // namespace platform
