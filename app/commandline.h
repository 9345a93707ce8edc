#pragma once

struct RunOptions {
    bool silent = false;
    bool startLauncher = false;
};

// Walks the arguments after the program path in order, logging each once the log is open,
// and applies the options the installer knows (install directory and log go to the context).
RunOptions readCommandLine(int argc, char *argv[]);

// "-Debug" anywhere among the application's arguments selects the test service hosts.
void applyDebugSwitch();
