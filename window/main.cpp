#include "core/program_values.h"
#include "window/app_start.h"

int main(int argc, char** argv) {
    try {
        fix_program_values();
    } catch (...) {
        // Nothing can be shown yet; the exit status is the only report.
        return 1;
    }
    return velmora_main(argc, argv);
}
