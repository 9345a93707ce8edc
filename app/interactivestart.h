#pragma once

// Opens the installer window and runs the event loop; returns its result.
int runInteractiveStart();
