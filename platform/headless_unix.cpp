#include "headless.h"

#include <QByteArray>

namespace Headless {

void prepare(bool silent)
{
    if (!silent || !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return;
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
}

} // namespace Headless
