#include "headless.h"

namespace Headless {

// Windows always has a desktop to create windows on; a silent run shows none.
void prepare(bool)
{
}

} // namespace Headless
