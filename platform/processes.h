#pragma once

#include <QString>

// Processes of the installed client, found by image name (the executable's file name).
namespace Processes {

// Whether a process of this user runs the executable named `imageName`.
bool isRunning(const QString &imageName);

// Forces every process of this user that runs `imageName` to end, and returns once they have
// gone or `timeoutMs` has passed.
void endAll(const QString &imageName, int timeoutMs);

} // namespace Processes
