#pragma once
// Clean-up commands that the two sides of the layer run when a drive is released. Nothing
// outside platform/ calls it.

#include <QList>
#include <QStringList>

#include <functional>

class QProcess;

namespace platform {

// Runs `commands` (program first) side by side, their input and output on the null device,
// and ends whatever has not finished within `timeout_ms` (no limit when 0 or less).
// `prepare`, when given, sets up each process before it starts.
void run_quietly(const QList<QStringList>& commands, int timeout_ms,
                 const std::function<void(QProcess&)>& prepare = {});

} // namespace platform
