#pragma once
// What the program needs of the operating system, in its own terms. The member functions of
// Layer are the real implementation for the system the program is built for (platform/posix/
// or platform/windows/); tests derive from Layer and override what a real system cannot
// produce on demand, then install the double with set_layer().

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

// ---- Captured process runs ---------------------------------------------------------------
// Variables added to (or replacing those of) the child's inherited environment.
using EnvAdditions = QMap<QString, QString>;

// How one captured run ended. Output is kept as the bytes the child wrote.
struct RunResult {
    bool started = false;  // false: the program could not be started at all
    QString start_error;   // the system's reason, when not started
    bool timed_out = false; // killed because it did not end in time
    bool crashed = false;   // ended by a signal or an abnormal termination
    int exit_code = -1;     // meaningful when started, not timed out and not crashed
    QByteArray std_out;
    QByteArray std_err;

    bool ok() const { return started && !timed_out && !crashed && exit_code == 0; }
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
    // Runs `program` with `args` to its end and captures both outputs. `stdin_data` is fed to
    // its standard input, which is then closed. After `timeout_ms` (none when 0 or less) the
    // child and whatever it started are killed and reaped. The child has no console window
    // and no controlling terminal. Blocks the calling thread; safe from any thread.
    virtual RunResult run_captured(const QString& program, const QStringList& args,
                                   const QByteArray& stdin_data, int timeout_ms,
                                   const EnvAdditions& env = {},
                                   const QString& working_dir = {}) const;

    // ---- Program search and drives -----------------------------------------------------

    // ---- Long-running processes --------------------------------------------------------

    // ---- Single instance ---------------------------------------------------------------

    // ---- Shell, terminal and desktop ---------------------------------------------------
};

// The layer in force: the real one unless a test installed a double.
Layer& layer();
// Installs a double (not owned); nullptr restores the real layer.
void set_layer(Layer* replacement);

} // namespace platform
