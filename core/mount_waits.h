#pragma once

// How long a mount attempt waits; tests shorten them.
struct MountWaits {
    double early_failure_s = 1.5; // after the start, before the exit code is looked at
    double poll_s = 0.5;          // between two looks at the drive
    double drive_limit_s = 30.0;  // for the drive to show up
};
