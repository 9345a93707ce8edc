#include "qinstlthread.h"

void QInstlThread::registerInstall(quint64 /*installedBytes*/)
{
}
