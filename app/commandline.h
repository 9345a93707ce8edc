#pragma once

struct RunOptions {
    bool silent = false;
    bool startLauncher = false;
};

// Walks the arguments after the program path in order, logging each once the log is open,
// and applies the options the installer knows (install directory, log and "-Debug", which
// selects the test service hosts, go to the context).
RunOptions readCommandLine(int argc, char *argv[]);
