#pragma once

#include <QString>

namespace ProcessArch {

// True for a 32-bit process running on a 64-bit system.
bool isWow64Process();

// Base folder of the default install directory for a process of that kind.
QString programFilesDir(bool wow64);

} // namespace ProcessArch
