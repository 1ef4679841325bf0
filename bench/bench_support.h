#pragma once
// What the benchmarks share: a settings folder of their own with a config.ini of N targets,
// and starting a program in it. Plain C++, so that the start-up benchmark loads no Qt.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

enum class Letters { fixed, automatic };

inline Letters letters_from(const std::string& word) {
    return word == "fixed" ? Letters::fixed : Letters::automatic;
}

// A private folder under /tmp; the program's settings live below it.
inline std::string make_bench_folder() {
    char base[] = "/tmp/velmora-bench-XXXXXX";
    if (!mkdtemp(base)) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return base;
}

// config.ini with `targets` SFTP targets that nothing serves, each with an automatic letter
// or a fixed one (the letters repeat past 26); the drive folder below `base` too.
inline void write_config(const std::string& base, int targets, Letters letters) {
    const std::string data = base + "/config/Dunmere";
    mkdir((base + "/config").c_str(), 0700);
    mkdir(data.c_str(), 0700);
    mkdir((base + "/drives").c_str(), 0700);
    mkdir((base + "/run").c_str(), 0700);
    std::ofstream out(data + "/config.ini", std::ios::binary | std::ios::trunc);
    out << "[general]\r\nrclone_path = /usr/bin/rclone\r\nvfs_cache_mode = writes\r\n"
           "buffer_size = 32M\r\ndir_cache_time = 10s\r\npoll_interval = 30s\r\n\r\n";
    for (int i = 0; i < targets; ++i) {
        const char letter = static_cast<char>('D' + i % 23);
        out << "[target:server " << i << "]\r\n"
            << "letter = " << (letters == Letters::automatic ? std::string("AUTO") : std::string(1, letter) + ":")
            << "\r\ntype = sftp\r\nhost = 127.0.0.1\r\nport = 1\r\nuser = bench\r\npath = /\r\n"
               "auto_refresh = false\r\n\r\n";
    }
}

// The environment that makes the program use the folder: settings, data, drives and the
// runtime folder (so a velmora running on the desktop does not take the single-instance lock).
inline void use_bench_folder(const std::string& base) {
    setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("VELMORA_DRIVE_ROOT", (base + "/drives").c_str(), 1);
}

// The velmora to measure: $VELMORA_EXE when set (an older build, say), else `built`.
inline std::string velmora_program(const char* built) {
    const char* chosen = std::getenv("VELMORA_EXE");
    return chosen && *chosen ? chosen : built;
}

// Ends a mount of start_live_mount (below) and unmounts whatever it left.
inline void stop_live_mount(pid_t pid, const std::string& drives, const std::string& letter) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::system(("fusermount3 -u -z '" + drives + "/" + letter + "' 2>/dev/null").c_str());
}

// rclone serving a local folder on drive `letter` ("X:") of `drives` under the name of target
// `index`, started as velmora starts a mount (the drive folder as working folder); its pid
// once the mount is listed, 0 when it did not come up within 20 s.
inline pid_t start_live_mount(const std::string& drives, const std::string& letter, int index) {
    const std::string source = drives + "/../source-" + letter.substr(0, 1);
    mkdir(source.c_str(), 0700);
    mkdir((drives + "/" + letter).c_str(), 0700);
    char resolved[PATH_MAX];
    const std::string listed =
        std::string(" ") + (realpath(drives.c_str(), resolved) ? resolved : drives.c_str()) +
        "/" + letter + " ";
    const std::string remote = ":local:" + source;
    const std::string volume = "server " + std::to_string(index);
    const char* argv[] = {"rclone",   "mount", remote.c_str(), letter.c_str(), "--volname",
                          volume.c_str(), "--config", "/dev/null", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, drives.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "rclone", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream table("/proc/self/mountinfo");
        const std::string text((std::istreambuf_iterator<char>(table)), {});
        if (text.find(listed) != std::string::npos)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "drive %s did not come up\n", letter.c_str());
    stop_live_mount(pid, drives, letter);
    return 0;
}

inline void remove_bench_folder(const std::string& base) {
    if (base.rfind("/tmp/velmora-bench-", 0) == 0)
        std::system(("rm -rf '" + base + "'").c_str());
}

} // namespace bench
