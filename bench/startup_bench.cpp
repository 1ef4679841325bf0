// Time from process start to the main window being mapped on the X server, for velmora and
// for a bare Qt window of the same size with a table, the programs taking turns run by run.
// Run under an X server and a session bus of its own, as a desktop has them (without a bus
// the tray icon alone waits ~25 ms for one):
//   xvfb-run -a dbus-run-session build/startup_bench [runs] [targets] [auto|fixed|both]
// "both" starts velmora once with automatic letters and once with fixed letters per run.
// $VELMORA_EXE measures another velmora build; $VELMORA_OTHER_EXE adds one more, taking
// turns with the others, so that two builds are compared in the same minutes.

#include "bench/bench_support.h"
#include "bench/map_wait.h"

#include <algorithm>
#include <vector>

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Case {
    std::string label;
    std::string program;
    std::string folder; // empty: the bare window, which reads no settings
    std::vector<double> times;
};

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int targets = argc > 2 ? std::max(0, std::atoi(argv[2])) : 4;
    const std::string letters = argc > 3 ? argv[3] : "auto";
    unsetenv("QT_QPA_PLATFORM");

    std::vector<Case> cases;
    const char* other = std::getenv("VELMORA_OTHER_EXE");
    const auto add_velmora = [&](const std::string& label, bench::Letters kind) {
        Case c{label, bench::velmora_program(VELMORA_EXE), bench::make_bench_folder(), {}};
        bench::write_config(c.folder, targets, kind);
        cases.push_back(c);
        if (other && *other) {
            Case o{"other " + label, other, bench::make_bench_folder(), {}};
            bench::write_config(o.folder, targets, kind);
            cases.push_back(o);
        }
    };
    if (letters == "both") {
        add_velmora("velmora auto", bench::Letters::automatic);
        add_velmora("velmora fixed", bench::Letters::fixed);
    } else {
        add_velmora("velmora", bench::letters_from(letters));
    }
    cases.push_back({"bare Qt window", BARE_WINDOW_EXE, std::string(), {}});

    bench::Display display = bench::open_display();
    // A first start of each, not counted: the file caches hold the libraries from then on.
    for (const Case& c : cases) {
        if (!c.folder.empty())
            bench::use_bench_folder(c.folder);
        bench::stop(bench::start_until_mapped(display, c.program).pid);
    }
    for (int i = 0; i < runs; ++i) {
        std::printf("run %2d:", i + 1);
        for (Case& c : cases) {
            if (!c.folder.empty())
                bench::use_bench_folder(c.folder);
            const bench::Started s = bench::start_until_mapped(display, c.program);
            bench::stop(s.pid);
            if (s.map_ms < 0) {
                std::fprintf(stderr, "\n%s: no window was mapped\n", c.label.c_str());
                return 1;
            }
            c.times.push_back(s.map_ms);
            std::printf("   %s %7.1f ms", c.label.c_str(), s.map_ms);
        }
        std::printf("\n");
    }
    const double bare = median(cases.back().times);
    std::printf("median of %d runs, %d targets:\n", runs, targets);
    for (const Case& c : cases)
        std::printf("  %-15s %7.1f ms   %.2f x bare\n", c.label.c_str(), median(c.times),
                    median(c.times) / bare);
    if (letters == "both") {
        const size_t fixed = (other && *other) ? 2 : 1;
        std::printf("  automatic / fixed letters: %.2f\n",
                    median(cases[0].times) / median(cases[fixed].times));
        if (other && *other)
            std::printf("  other build, automatic / fixed letters: %.2f\n",
                        median(cases[1].times) / median(cases[3].times));
    }
    xcb_disconnect(display.connection);
    for (const Case& c : cases)
        bench::remove_bench_folder(c.folder);
    return 0;
}
