#pragma once

namespace Headless {

// Called before the application object exists: a silent run on a machine without a
// display must not need one.
void prepare(bool silent);

} // namespace Headless
