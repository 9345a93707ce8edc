#include "silentinstall.h"

int runSilentInstall(bool /*startLauncher*/)
{
    return 0;
}
