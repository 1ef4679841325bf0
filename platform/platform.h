#pragma once
// What the program needs of the operating system, in its own terms. The member functions of
// Layer are the real implementation for the system the program is built for (platform/posix/
// or platform/windows/); tests derive from Layer and override what a real system cannot
// produce on demand, then install the double with set_layer().

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// ---- Captured process runs ---------------------------------------------------------------
// Variables added to (or replacing those of) the child's inherited environment.
using EnvAdditions = QMap<QString, QString>;

// How one captured run ended. Output is kept as the bytes the child wrote.
struct RunResult {
    bool started = false;   // false: the program could not be started at all
    QString start_error;    // the system's reason, when not started
    bool timed_out = false; // killed because it did not end in time
    bool crashed = false;   // ended by a signal or an abnormal termination
    int exit_code = -1;     // meaningful when started, not timed out and not crashed
    QByteArray std_out;
    QByteArray std_err;

    bool ok() const { return started && !timed_out && !crashed && exit_code == 0; }
};

// ---- Long-running processes ----------------------------------------------------------------
// A handle of a child process started by Layer::start_process and not waited for. Every member
// is safe to call from several threads at once. Once the child has ended and been reaped the
// handle never signals its id again, so a later process that reuses the id is never hit.
// Destroying the handle leaves the child running (a mount outlives the program).
class Process {
public:
    struct Native;
    explicit Process(std::unique_ptr<Native> native);
    virtual ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The system's process id.
    virtual qint64 pid() const;
    // The exit code once the child has ended, nothing while it runs. A child ended by a signal
    // gives 128 plus the signal number.
    virtual std::optional<int> exit_code() const;
    bool has_ended() const { return exit_code().has_value(); }
    // Asks the child to end (SIGTERM; TerminateProcess on Windows). False when it had ended.
    virtual bool terminate();
    // Ends the child without asking (SIGKILL). False when it had ended.
    virtual bool kill();
    // Waits up to `timeout_ms` for the child to end; true when it has ended.
    virtual bool wait_for_end(int timeout_ms);

protected:
    // For test doubles that answer every member themselves.
    Process();

private:
    std::unique_ptr<Native> native_;
};

// ---- Single instance: value types ---------------------------------------------------
// A handle of a named single-instance object (a Windows HANDLE, here a descriptor);
// empty when creating the object failed.
using InstanceHandle = std::optional<std::intptr_t>;

struct InstanceMutex {
    InstanceHandle handle;
    bool already_existed = false; // another process holds the object: this start is not the first
};

// Where a single-instance object lives. `session`: the user's logon session (Windows keeps
// named objects there; here $XDG_RUNTIME_DIR). `settings_folder`: the application-data folder
// itself, which every start on the same config.ini finds, whatever its session.
enum class InstanceScope { session, settings_folder };

struct TopLevelWindow {
    std::intptr_t id = 0; // HWND
    QString title;
};

// ---- Shell, terminal and desktop: value types ----------------------------------------
// A script file that the SSH terminal runs, kept in the application-data folder.
struct ScriptFile {
    QString name;
    QStringList lines;
    QByteArray line_end; // after every line, the last one too
};

// ---- Drives: value types --------------------------------------------------------------
// What one reading of the system's drive table says (the mount table here, GetLogicalDrives
// on Windows). A status pass or a letter query takes one and asks it about every drive it
// needs, instead of reading the table again for each. No caller waits for a mount whose
// rclone or server hangs: a FUSE mount here is never asked, it is live while an rclone
// process serves it (/proc says so), dead once that has ended; a drive on Windows is tested
// in the background, at most one test per drive, and counts as present until one has found
// it gone. Other roots are tested when first asked about, then remembered.
class DriveSnapshot {
public:
    // The root test of one drive ("X:", or "" for the current root); asked at most once per
    // drive and snapshot.
    using RootTest = std::function<bool(const QString& letter)>;
    DriveSnapshot(std::optional<quint32> held, RootTest root_test);

    // The drives present as a bit mask (bit 0 is A:); nothing when the table can't be read. A
    // dead mount (its rclone gone) is none.
    std::optional<quint32> logical_drives() const { return held_; }
    // Whether the root of drive `letter` exists; the empty text names the current root.
    bool root_exists(const QString& letter) const;

private:
    std::optional<quint32> held_;
    RootTest root_test_;
    mutable QHash<QString, bool> tested_;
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
    // Whether `path` is a file (not a link) that belongs to the current user.
    virtual bool is_own_file(const QString& path) const;
    // A folder or file of the current user (not a link) that others may use is made the
    // owner's only (0700 / 0600 here); anything else is left as it is. Where the user's
    // folders are private by themselves this does nothing.
    virtual void restrict_to_owner(const QString& path) const;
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
    // The file name of a program on this system ("rclone" gives "rclone.exe" on Windows).
    virtual QString executable_name(const QString& program) const;
    // The folder part of the path by which the program was started; the current folder
    // when that path has none.
    virtual QString start_dir() const;
    // The per-user local data folder under which winget keeps its packages (LOCALAPPDATA;
    // here XDG_DATA_HOME or ~/.local/share); empty when it is not set.
    virtual QString local_app_data() const;
    // The executable search path's answer for `file_name`: the first listed folder holding
    // it, as listed, joined with the name; empty when none does.
    virtual QString search_path_lookup(const QString& file_name) const;
    // What the system's `where` command prints for `program` (every match on the search
    // path, one a line); nothing when it cannot run or takes longer than `timeout_ms`.
    virtual std::optional<QString> where_output(const QString& program, int timeout_ms) const;
    // The folder that holds the drive folders; created when missing (private to the user).
    // Empty where drives are real drive letters.
    virtual QString drive_folder() const;
    // The local path of drive "X:"; empty for a text that is not a drive letter.
    virtual QString drive_root_path(const QString& letter) const;
    // One reading of the drive table (see DriveSnapshot); test doubles answer here.
    virtual DriveSnapshot drive_snapshot() const;
    // A snapshot's answers for one question: whether the root of drive `letter` exists (the
    // empty text names the current root), and the drives present as a bit mask.
    bool drive_root_exists(const QString& letter) const;
    std::optional<quint32> logical_drives() const;
    // Makes drive `letter` ready for rclone to mount on; false when it cannot be.
    virtual bool prepare_mount_point(const QString& letter) const;
    // Removes what a mount left behind on drive `letter`.
    virtual void release_drive(const QString& letter) const;
    // The same for several drives side by side, all done or given up within `timeout_ms`
    // (none when 0 or less).
    virtual void release_drives(const QStringList& letters, int timeout_ms) const;
    // Opens the root of drive `letter` ("X:") with the desktop's default application (a
    // file-manager window); false with the reason in `*error` when it cannot, a drive that is
    // not there included.
    virtual bool open_drive_root(const QString& letter, QString* error) const;

    // ---- Long-running processes --------------------------------------------------------
    // Starts `program` with `args` (not including the program) without a console window and not
    // waited for: a session of its own, standard input, output and error on the null device,
    // `working_dir` as its working folder (the caller's own when empty), and the caller's
    // environment with `env_additions` added or replacing. A non-empty `stderr_file` takes the
    // child's standard error instead: a file private to the user, emptied first and written
    // only at its end, so it may be cut back while the child runs (a file, not a pipe, so that
    // the child may outlive the caller). Returns nothing and sets `*error` to the
    // system's reason when it cannot be started.
    virtual std::shared_ptr<Process> start_process(const QString& program, const QStringList& args,
                                                   const QString& working_dir,
                                                   const QMap<QString, QString>& env_additions,
                                                   QString* error,
                                                   const QString& stderr_file = QString()) const;

    // -- Running rclone processes
    // The command lines of the running rclone processes of the current user, one a line, in
    // the system's listing order; nothing when the listing cannot be made within
    // `timeout_ms`. Windows asks PowerShell (Win32_Process); here each argv from /proc is
    // joined with join_command_line.
    virtual std::optional<QStringList> rclone_command_lines(int timeout_ms) const;
    // One command line from an argument list, by the Microsoft C runtime's rule: an empty
    // element or one holding a blank or tab is put in double quotes; a double quote gets a
    // backslash before it; backslashes before a double quote or the closing quote are doubled.
    static QString join_command_line(const QStringList& argv);
    // The arguments of a command line, read by the same rule: blanks and tabs outside double
    // quotes end an argument; 2n backslashes before a quote give n, 2n+1 give n and a quote.
    static QStringList split_command_line(const QString& line);

    // -- File-manager refresh
    // Tells the file manager that the content below `drive_root` (X:\) changed
    // (SHChangeNotify, no flush: it does not wait). This machine has no such interface.
    virtual void notify_folder_changed(const QString& drive_root) const;
    // Refreshes the open file-manager windows that show drive `drive` ("X:") through a hidden
    // PowerShell that is not waited for; does nothing for any other text or without
    // PowerShell. This machine has no such interface.
    virtual void refresh_file_manager_windows(const QString& drive) const;
    // Whether `drive` is exactly an upper-case letter and a colon, the only form that is
    // ever put into the refresh script.
    static bool is_plain_drive(const QString& drive);
    // The PowerShell script that refreshes the shell windows showing `drive` (see above).
    static QString file_manager_refresh_script(const QString& drive);

    // ---- Single instance ---------------------------------------------------------------
    // Each object exists in `scope`; `app_data_dir` is the settings folder. An empty handle
    // where the scope has no such object (here: no usable runtime folder, or one that is the
    // settings folder itself, whose objects then serve alone).
    // Creates, or opens when it exists, the named show request (an auto-reset event, not
    // signalled when new).
    virtual InstanceHandle create_show_event(const QString& name, const QString& app_data_dir,
                                             InstanceScope scope) const;
    // Creates, or opens when it exists, the named guard object. It lasts as long as a
    // process holds it, and no child process inherits it.
    virtual InstanceMutex create_instance_mutex(const QString& name, const QString& app_data_dir,
                                                InstanceScope scope) const;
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

    // ---- Requests to end the program ---------------------------------------------------
    // From this call on, the requests to end that the system sends the program no longer end
    // it at once: each calls `on_request` from the event loop of the calling thread (once it
    // runs), for as long as the returned object lives; then they act as before. Here they
    // are SIGTERM (logout, kill), SIGHUP and SIGINT (Ctrl+C). On Windows they are a console's
    // Ctrl+C, Ctrl+Break and close, which a program without a console never gets (the end of
    // the session reaches it through the toolkit). Nothing when they cannot be watched.
    virtual std::unique_ptr<QObject> watch_end_requests(std::function<void()> on_request) const;

    // ---- Shell, terminal and desktop ---------------------------------------------------
    // Starts a console program in a window of its own (CREATE_NEW_CONSOLE; here the first of
    // x-terminal-emulator and xterm on PATH, and only with DISPLAY or WAYLAND_DISPLAY set) and
    // does not wait for it. On failure returns false and sets `error` to the reason.
    // The child gets the caller's environment with `env` added or replacing.
    virtual bool start_in_terminal(const QString& program, const QStringList& arguments,
                                   QString* error, const EnvAdditions& env = {}) const;
    // The OpenSSH client (ssh.exe, else ssh, by the command lookup; here `ssh` on PATH);
    // empty when there is none.
    virtual QString find_ssh_client() const;
    // The helper that the SSH client runs for a password: it writes the environment variable
    // VELMORA_ASKPASS_PASSWORD to its standard output, without a line break.
    virtual ScriptFile ssh_askpass_script() const;
    // The script run in the terminal: its first argument is the SSH client, the others are the
    // client's; a non-empty VELMORA_REMOTE_COMMAND_B64 (base64 of UTF-8) is decoded and
    // appended as the remote command. The window stays open after the client ends.
    virtual ScriptFile ssh_terminal_script() const;
    // Whether the SSH client consults SSH_ASKPASS only when DISPLAY is set (the Windows port
    // does; OpenSSH here does not with SSH_ASKPASS_REQUIRE=force).
    virtual bool ssh_askpass_needs_display() const;
    // The program that runs the terminal script (Windows PowerShell; here sh); empty when
    // there is none.
    virtual QString ssh_script_host() const;
    // Opens a terminal window titled `title` in which `script_host` runs `script` with
    // `ssh_command` (the client first). Not waited for. False with `error` set on failure.
    virtual bool start_ssh_terminal(const QString& script_host, const QString& script,
                                    const QStringList& ssh_command, const QString& title,
                                    const EnvAdditions& env, QString* error) const;
    // The command that installs rclone for the user (winget on Windows; here pkexec with
    // apt-get), as shown before it runs.
    virtual QStringList rclone_install_command() const;
    // Runs that command to its end, at most `timeout_ms`, without a console window. When its
    // program is missing the result says it was not started, with the reason.
    virtual RunResult install_rclone(int timeout_ms) const;
    // Why Qt's platform plugin `qpa_platform` (a name or a ';' list as QT_QPA_PLATFORM holds
    // it; empty: the default) would find no display to open windows on; Qt would abort. Empty
    // when a display may be there. Usable before QApplication exists.
    virtual QString missing_display(const QString& qpa_platform) const;
    // The file-dialog filter that shows every file ("*.*" on Windows; "*" here, where key
    // files such as id_ed25519 have no dot).
    virtual QString all_files_filter() const;
    // Opens the file at the absolute `path` with the application the desktop associates with
    // its type (the shell's default action) and does not wait; false when none could be
    // started.
    virtual bool open_with_default_app(const QString& path) const;
    // The files the system's loader finds libzip and OpenSSL's libcrypto by. Both are opened
    // on their first use: loaded with the program, they slowed every start by milliseconds.
    virtual QString zip_library_file() const;
    virtual QString crypto_library_file() const;
};

// The layer in force: the real one unless a test installed a double.
Layer& layer();
// Installs a double (not owned); nullptr restores the real layer.
void set_layer(Layer* replacement);

} // namespace platform

Q_DECLARE_METATYPE(std::shared_ptr<platform::Process>)
