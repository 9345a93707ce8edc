#pragma once

#include <QString>

namespace SystemError {

// The system's text for the calling thread's last error.
QString lastErrorText();

} // namespace SystemError
