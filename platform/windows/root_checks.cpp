#include "platform/windows/root_checks.h"

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Callers may ask on every pass and for every target: a drive is tested at most this often.
constexpr auto retest_gap = std::chrono::milliseconds(500);

struct Drive {
    quint64 mount = 0;
    quint64 epoch = 0; // moves on whenever what a running test will find no longer applies
    bool answered = false;
    bool alive = true;
    bool testing = false;
    Clock::time_point started;
};

struct Drives {
    std::mutex lock;
    std::array<Drive, 26> drive;
};

// Each test thread holds the object too: one still waiting for its probe when the program
// ends finds it in place.
std::shared_ptr<Drives> drives() {
    static const std::shared_ptr<Drives> instance = std::make_shared<Drives>();
    return instance;
}

void run_probe(const std::shared_ptr<Drives>& all, int index, quint64 epoch,
               const RootProbe& probe) {
    bool alive = true;
    try {
        alive = probe();
    } catch (...) {
    }
    const std::lock_guard guard(all->lock);
    Drive& drive = all->drive[static_cast<std::size_t>(index)];
    drive.testing = false;
    if (drive.epoch == epoch) {
        drive.answered = true;
        drive.alive = alive;
    }
}

} // namespace

bool root_counts_present(int index, quint64 mount, RootProbe probe) {
    if (index < 0 || index >= 26)
        return false;
    const std::shared_ptr<Drives> all = drives();
    const std::lock_guard guard(all->lock);
    Drive& drive = all->drive[static_cast<std::size_t>(index)];
    if (drive.mount != mount) {
        drive.mount = mount;
        drive.answered = false;
        ++drive.epoch;
    }
    const bool present = !drive.answered || drive.alive;
    const Clock::time_point now = Clock::now();
    if (!drive.testing && (!drive.answered || now - drive.started >= retest_gap)) {
        try {
            std::thread(run_probe, all, index, drive.epoch, std::move(probe)).detach();
            drive.testing = true;
            drive.started = now;
        } catch (const std::system_error&) {
            // No thread to be had now: the answer stays as it was until a later call.
        }
    }
    return present;
}

void forget_root(int index) {
    if (index < 0 || index >= 26)
        return;
    const std::shared_ptr<Drives> all = drives();
    const std::lock_guard guard(all->lock);
    Drive& drive = all->drive[static_cast<std::size_t>(index)];
    if (!drive.answered && !drive.testing)
        return;
    drive.answered = false;
    ++drive.epoch;
}

} // namespace platform
