/*
 * Scales wait limits by a factor from the environment, read on the first call and kept for the
 * whole process.
 */
#include "support/wait_limits.h"

#include <QString>
#include <QtGlobal>

#include <cmath>

namespace {

double read_factor() {
    bool ok = false;
    const double factor = qEnvironmentVariable("VELMORA_TEST_TIMEOUT_FACTOR").toDouble(&ok);
    return ok && factor > 0 ? factor : 1.0;
}

} // namespace

int scaled_ms(int ms) {
    static const double factor = read_factor();
    // Rounds to the nearest millisecond: 25 at factor 1.5 is 37.5 and gives 38.
    return static_cast<int>(std::lround(ms * factor));
}
