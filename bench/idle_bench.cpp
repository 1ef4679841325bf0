// CPU time and memory of velmora at rest with 4, 100 and 1000 targets, beside a bare Qt window
// of the same size with a table. Each program is started, left to settle once its window is
// mapped, then watched for a while; CPU time is the sum over its threads of the kernel's
// run-time account (schedstat, nanoseconds), memory the resident and proportional set.
//   xvfb-run -a dbus-run-session build/idle_bench [--live N] [seconds] [fixed|auto] [targets...]
// --live N: that many drives (up to 3) really mounted (rclone on a local folder) for the first
// targets, so that the status passes meet live mounts. $VELMORA_EXE measures another velmora
// build.

#include "bench/bench_support.h"
#include "bench/map_wait.h"

#include <algorithm>
#include <dirent.h>
#include <thread>
#include <vector>

namespace {

// Nanoseconds on a CPU of all threads of `pid` so far.
double cpu_ns(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        double on_cpu = 0;
        if (in >> on_cpu)
            total += on_cpu;
    }
    closedir(dir);
    return total;
}

// A "Name: value kB" field of a /proc file, in MiB.
double field_mib(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    std::string key;
    double kb = 0;
    while (in >> key) {
        if (key == name + ":" && in >> kb)
            return kb / 1024;
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

struct Sample {
    double cpu_ms_per_s = -1;
    double rss_mib = -1;
    double pss_mib = -1;
};

Sample watch(bench::Display& display, const std::string& program, int seconds) {
    Sample sample;
    const bench::Started s = bench::start_until_mapped(display, program);
    if (s.map_ms < 0) {
        bench::stop(s.pid);
        return sample;
    }
    // The first passes (the discovery of automatic letters among them) are start-up work.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double before = cpu_ns(s.pid);
    const auto start = bench::Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double after = cpu_ns(s.pid);
    const double elapsed_s = std::chrono::duration<double>(bench::Clock::now() - start).count();
    sample.cpu_ms_per_s = (after - before) / 1e6 / elapsed_s;
    const std::string proc = "/proc/" + std::to_string(s.pid);
    sample.rss_mib = field_mib(proc + "/status", "VmRSS");
    sample.pss_mib = field_mib(proc + "/smaps_rollup", "Pss");
    bench::stop(s.pid);
    return sample;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    int mounts = 0;
    if (argc > 2 && std::string(argv[1]) == "--live") {
        mounts = std::clamp(std::atoi(argv[2]), 0, 3);
        argc -= 2;
        argv += 2;
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const bench::Letters letters = bench::letters_from(argc > 2 ? argv[2] : "fixed");
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {4, 100, 1000};
    unsetenv("QT_QPA_PLATFORM");

    bench::Display display = bench::open_display();
    const Sample bare = watch(display, BARE_WINDOW_EXE, seconds);
    std::printf("bare Qt window: CPU %.2f ms/s, RSS %.1f MiB, PSS %.1f MiB\n", bare.cpu_ms_per_s,
                bare.rss_mib, bare.pss_mib);
    for (const int count : counts) {
        const std::string folder = bench::make_bench_folder();
        bench::write_config(folder, count, letters);
        bench::use_bench_folder(folder);
        // Targets 0, 1, 2 hold the letters D:, E:, F: when the letters are fixed.
        const std::string drives = folder + "/drives";
        std::vector<pid_t> running;
        for (int i = 0; i < mounts; ++i)
            running.push_back(bench::start_live_mount(drives, std::string(1, char('D' + i)) + ":", i));
        const Sample v = watch(display, bench::velmora_program(VELMORA_EXE), seconds);
        for (int i = 0; i < mounts; ++i)
            bench::stop_live_mount(running[i], drives, std::string(1, char('D' + i)) + ":");
        bench::remove_bench_folder(folder);
        if (v.cpu_ms_per_s < 0) {
            std::fprintf(stderr, "%d targets: no window was mapped\n", count);
            return 1;
        }
        std::printf("velmora, %4d targets, %d live: CPU %6.2f ms/s, RSS %.1f MiB (%.2f x bare), "
                    "PSS %.1f MiB (%.2f x bare)\n",
                    count, mounts, v.cpu_ms_per_s, v.rss_mib, v.rss_mib / bare.rss_mib, v.pss_mib,
                    v.pss_mib / bare.pss_mib);
    }
    xcb_disconnect(display.connection);
    return 0;
}
