#pragma once

// Installs without a window and returns the process exit code.
int runSilentInstall(bool startLauncher);
