#pragma once
// A real rclone mount of a local folder onto drive "X:" of a drive folder, started the way
// the program starts it: working folder = drive folder, mount point argument "X:".

#include <QProcess>
#include <QString>

class LocalMount {
public:
    // `source` gets a marker file; the mount counts as up once the marker shows through it.
    LocalMount(const QString& drive_folder, const QString& letter, const QString& source);
    // Ends rclone (also a stopped one) and lazily unmounts whatever is left on the drive.
    ~LocalMount();
    LocalMount(const LocalMount&) = delete;
    LocalMount& operator=(const LocalMount&) = delete;

    // Starts rclone and waits until the marker is visible; false with why() on failure.
    bool start(int timeout_ms = 20000);
    QString why() const { return error; }
    QString mount_path() const { return path; }

    void kill_rclone();   // SIGKILL: leaves a dead mount behind
    void freeze_rclone(); // SIGSTOP: requests to the mount hang until thaw_rclone()
    void thaw_rclone();
    void clean_up();

    static QString marker_name() { return QStringLiteral("velmora-mount-marker"); }
    // Whether rclone and fusermount3 are here and FUSE can be used; else why not.
    static QString missing_component();

private:
    QString folder;
    QString letter;
    QString source;
    QString path;
    QString error;
    QString rclone_program;
    QString fusermount_program;
    QProcess rclone;
};
