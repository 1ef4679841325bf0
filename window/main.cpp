#include "core/app_paths.h"
#include "core/program_values.h"
#include "window/app_start.h"
#include "window/single_instance.h"

int main(int argc, char** argv) {
    fix_start_arguments(argc, argv);
    try {
        fix_program_values();
    } catch (...) {
        // Nothing can be shown yet; the exit status is the only report.
        return 1;
    }
    // A later start wakes the running instance and ends before any window exists.
    if (!ensure_single_instance())
        return 0;
    // Only now: a running instance may be in the middle of a save.
    secure_app_data_files();
    return velmora_main(argc, argv);
}
