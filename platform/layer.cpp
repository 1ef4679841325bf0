/*
 * Holds the platform layer in force and the part of it that is the same on every system. A
 * question about a single drive goes through a new snapshot, which remembers its root tests only
 * for its own lifetime.
 */
#include "platform/platform.h"

#include <utility>

namespace platform {
namespace {
Layer& real_layer() {
    static Layer instance;
    return instance;
}
Layer* current = nullptr;
} // namespace

DriveSnapshot::DriveSnapshot(std::optional<quint32> held, RootTest root_test)
    : held_(held), root_test_(std::move(root_test)) {}

bool DriveSnapshot::root_exists(const QString& letter) const {
    // A remembered false counts as an answer too, so an absent drive is not tested twice.
    const auto known = tested_.constFind(letter);
    if (known != tested_.constEnd())
        return *known;
    const bool exists = root_test_ && root_test_(letter);
    tested_.insert(letter, exists);
    return exists;
}

bool Layer::drive_root_exists(const QString& letter) const {
    // drive_snapshot is virtual, so a double that overrides it alone also decides this answer.
    return drive_snapshot().root_exists(letter);
}

std::optional<quint32> Layer::logical_drives() const {
    return drive_snapshot().logical_drives();
}

Layer& layer() { return current ? *current : real_layer(); }

void set_layer(Layer* replacement) { current = replacement; }

} // namespace platform
