#include "platform/platform.h"

namespace platform {
namespace {
Layer& real_layer() {
    static Layer instance;
    return instance;
}
Layer* current = nullptr;
} // namespace

Layer& layer() { return current ? *current : real_layer(); }

void set_layer(Layer* replacement) { current = replacement; }

} // namespace platform
