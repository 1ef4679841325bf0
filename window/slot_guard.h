#pragma once
// Entry points of the event loop (slots, timers, menu choices) run through guarded(): an error
// ends that one operation and never reaches the event loop.

#include "core/errors.h"

#include <QtGlobal>
#include <exception>

template <class F>
void guarded(F&& operation) noexcept {
    try {
        operation();
    } catch (const std::exception& e) {
        qWarning("%s", qUtf8Printable(describe_error(e)));
    } catch (...) {
        qWarning("unexpected error");
    }
}
