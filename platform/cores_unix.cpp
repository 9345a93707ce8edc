#include "cores.h"

#include <QThread>

#include <sched.h>

namespace Cores {

int usable()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return qMax(1, QThread::idealThreadCount());
    return qMax(1, CPU_COUNT(&allowed));
}

} // namespace Cores
