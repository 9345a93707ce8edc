#pragma once

// Installs without a window and returns the process exit code: 0 installed, 1 the install
// directory cannot be created, 2 the installation failed.
int runSilentInstall(bool startLauncherAfterwards);
