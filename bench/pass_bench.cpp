// One status pass and one table rebuild of the real main window with 100 and 1000 targets,
// the median of several runs each, beside the same rebuild of a bare table of ten columns.
// A few drives are really mounted (rclone on a local folder) so that a pass meets live mounts.
//   xvfb-run -a dbus-run-session build/pass_bench [fixed|auto] [live mounts] [targets...]
// The rebuild is timed up to the point where the event loop has nothing left to do (layout,
// polish and paint of the new rows included).

#include "bench/bench_support.h"
#include "core/program_values.h"
#include "platform/platform.h"
#include "window/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Medians of wall time and of this thread's CPU time: on a loaded machine the wall time also
// holds the waits for a CPU.
struct Timing {
    double wall_ms = 0;
    double cpu_ms = 0;
};

Timing median_ms(int runs, const std::function<void()>& body) {
    std::vector<double> walls, cpus;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const double cpu = thread_cpu_ms();
        body();
        cpus.push_back(thread_cpu_ms() - cpu);
        walls.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

// What the event loop does before it waits again: posted events, the deletion of the
// replaced cell widgets, layout, polish and paint.
void settle() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    const bench::Letters letters = bench::letters_from(argc > 1 ? argv[1] : "fixed");
    const int mounts = argc > 2 ? std::clamp(std::atoi(argv[2]), 0, 3) : 2;
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {100, 1000};

    const std::string folder = bench::make_bench_folder();
    bench::use_bench_folder(folder);
    bench::write_config(folder, 0, letters);
    const std::string drives = folder + "/drives";
    std::vector<pid_t> running;
    // Targets 0, 1, 2 hold the letters D:, E:, F: when the letters are fixed.
    for (int i = 0; i < mounts; ++i)
        running.push_back(bench::start_live_mount(drives, std::string(1, char('D' + i)) + ":", i));

    int status = 0;
    {
        fix_program_values();
        QApplication app(argc, argv);
        // What the first pass with automatic letters pays once: the listing of rclone processes.
        const Timing listing = median_ms(21, [] { platform::layer().rclone_command_lines(5000); });
        std::printf("one listing of the running rclone processes: %.3f / %.3f ms (wall / CPU)\n",
                    listing.wall_ms, listing.cpu_ms);
        // The bare yardstick: the same number of rows of ten plain items.
        for (const int count : counts) {
            QTableWidget bare(0, 10);
            bare.resize(1000, 480);
            bare.show();
            settle();
            const Timing bare_ms = median_ms(5, [&] {
                bare.setRowCount(count);
                for (int row = 0; row < count; ++row)
                    for (int col = 0; col < 7; ++col)
                        bare.setItem(row, col, new QTableWidgetItem(QStringLiteral("text")));
                settle();
            });

            bench::write_config(folder, count, letters);
            fix_program_values();
            Main window;
            window.show();
            settle();
            const Timing pass_ms = median_ms(21, [&] { window.refresh_status(); });
            const Timing rebuild_call_ms = median_ms(3, [&] {
                window.reload_table();
            });
            settle();
            const Timing rebuild_ms = median_ms(3, [&] {
                window.reload_table();
                settle();
            });
            std::printf("%4d targets, %d live (wall / CPU ms): status pass %.3f / %.3f; rebuild %.1f / "
                        "%.1f (the call alone %.1f / %.1f); bare table %.1f / %.1f; rebuild / bare "
                        "%.2f / %.2f\n",
                        count, mounts, pass_ms.wall_ms, pass_ms.cpu_ms, rebuild_ms.wall_ms,
                        rebuild_ms.cpu_ms, rebuild_call_ms.wall_ms, rebuild_call_ms.cpu_ms,
                        bare_ms.wall_ms, bare_ms.cpu_ms, rebuild_ms.wall_ms / bare_ms.wall_ms,
                        rebuild_ms.cpu_ms / bare_ms.cpu_ms);
        }
    }
    for (int i = 0; i < mounts; ++i)
        bench::stop_live_mount(running[i], drives, std::string(1, char('D' + i)) + ":");
    bench::remove_bench_folder(folder);
    return status;
}
