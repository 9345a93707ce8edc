// Prints what the context answers while alive and again after its exit-time destruction.
#include "installerinfo.h"

#include <cstdio>

namespace {

void print(const char *when)
{
    InstallerInfo *context = InstallerInfo::instance();
    context->setInstallDir(QStringLiteral("changed"));
    std::printf("%s:[%s][%s][%s][%s]\n", when, qUtf8Printable(context->productName()), qUtf8Printable(context->appId()),
                qUtf8Printable(context->installDir()), qUtf8Printable(context->webApiHost()));
    std::fflush(stdout);
}

struct ReadsAfterExit {
    ~ReadsAfterExit() { print("destroyed"); }
};

} // namespace

int main()
{
    // Constructed before the context, so destroyed after it.
    static ReadsAfterExit probe;
    print("alive");
    return 0;
}
