#include "processarch.h"

#include <sys/utsname.h>

#include <QByteArray>

namespace ProcessArch {

bool isWow64Process()
{
    if (sizeof(void *) != 4)
        return false;
    utsname info{};
    if (uname(&info) != 0)
        return false;
    const QByteArray machine(info.machine);
    return machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" || machine == "s390x"
           || machine.startsWith("riscv64");
}

QString programFilesDir(bool /*wow64*/)
{
    return QStringLiteral("/opt");
}

} // namespace ProcessArch
