#pragma once
// What the benchmarks share: a settings folder of their own with a config.ini of N targets,
// and starting a program in it. Plain C++, so that the start-up benchmark loads no Qt.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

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

inline void remove_bench_folder(const std::string& base) {
    if (base.rfind("/tmp/velmora-bench-", 0) == 0)
        std::system(("rm -rf '" + base + "'").c_str());
}

} // namespace bench
