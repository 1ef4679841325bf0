// Reading a large config.ini: 4 MiB of short keys in a few layouts, read and every value
// expanded as an import checks it, best of several runs:
//   build/bench/ini_read_bench [runs]

#include "core/ini_config.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Short keys, `per_section` a section, until the text holds 4 MiB.
QByteArray four_mib(int per_section) {
    constexpr qsizetype size = 4 * 1024 * 1024;
    QByteArray text;
    text.reserve(size + 64);
    for (int i = 0; text.size() < size; ++i) {
        if (i % per_section == 0)
            text += "[s" + QByteArray::number(i) + "]\n";
        text += "k" + QByteArray::number(i % per_section) + " = v" + QByteArray::number(i) + "\n";
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const struct {
        const char* name;
        int per_section;
    } layouts[] = {{"one section", std::numeric_limits<int>::max()},
                   {"10 keys a section", 10},
                   {"one key a section", 1}};
    for (const auto& layout : layouts) {
        const QByteArray text = four_mib(layout.per_section);
        qint64 best = std::numeric_limits<qint64>::max();
        qsizetype keys = 0;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer clock;
            clock.start();
            IniConfig cfg;
            cfg.read_bytes(text, QStringLiteral("config.ini"));
            cfg.check_every_value();
            best = std::min(best, clock.nsecsElapsed());
            keys = 0;
            for (const QString& section : cfg.sections())
                keys += cfg.raw_items(section).size();
        }
        std::printf("%-18s %8lld bytes %7lld keys  %7.1f ms\n", layout.name,
                    static_cast<long long>(text.size()), static_cast<long long>(keys),
                    static_cast<double>(best) / 1e6);
    }
    return 0;
}
