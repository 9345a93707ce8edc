#pragma once

namespace Cores {

// How many processor cores this process may run on (its affinity), at least 1; the machine's
// whole count can be more.
int usable();

} // namespace Cores
