#pragma once
#include "core/mount_logs.h"
#include "core/mount_record.h"
#include "core/mount_waits.h"
#include "platform/platform.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

// A TCP port that was free on all IPv4 interfaces at the moment of the call (nothing holds it
// afterwards). Throws AppError with the system's socket error when no socket can be bound.
int get_free_port();

// One mount attempt of one target on a thread of its own: picks the remote-control port,
// starts rclone, waits for the drive and reports once through the five-argument `finished`.
// Before it reports, the secrets in rclone's log are masked, and a mounted rclone is asked
// to log notices and errors only.
// The object must outlive its thread.
class MountWorker : public QThread {
    Q_OBJECT
public:
    MountWorker(const QString& rclone_path, const SettingsMap& gen_cfg,
                const MountRecord& target_cfg, QObject* main_window = nullptr,
                const MountWaits& waits = {});
    // Stops a running attempt and waits for its thread.
    ~MountWorker() override;

    // True as soon as the drive's root exists; false once `timeout_s` have passed or at once
    // when a stop is requested.
    bool wait_for_mount(const QString& letter, double timeout_s);
    // The rclone process of this attempt; empty until it has started.
    std::shared_ptr<platform::Process> process() const;

    const QString rclone;
    const SettingsMap gen;
    const MountRecord target;
    const QPointer<QObject> main_window;

public Q_SLOTS:
    // Asks the attempt to stop; returns at once. Any thread, any number of times, also before
    // start(). Takes the place of QThread::quit, which does nothing here: no event loop runs.
    void quit();

Q_SIGNALS:
    // Once per attempt. On failure `process` is empty and `rc_port` is 0. Connect to this
    // signal explicitly (&MountWorker::finished): QThread's own finished() is another one.
    void finished(QString name, bool success, QString message,
                  std::shared_ptr<platform::Process> process, int rc_port);

protected:
    void run() override;

private:
    // Sleeps up to `seconds`; true when a stop was requested.
    bool stop_requested_within(double seconds);
    void end_process(const std::shared_ptr<platform::Process>& proc);

    const MountWaits waits_;
    mutable std::mutex process_lock_;
    std::shared_ptr<platform::Process> process_;
    std::atomic<bool> stop_{false};
    std::mutex stop_lock_;
    std::condition_variable stop_signal_;
};
