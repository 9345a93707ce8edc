#include "cores.h"

#include <QThread>

#include <windows.h>

#include <bitset>

namespace Cores {

int usable()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return qMax(1, QThread::idealThreadCount());
    return int(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
}

} // namespace Cores
