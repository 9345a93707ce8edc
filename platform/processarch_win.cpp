#include "processarch.h"
#include "winexport_win.h"
#include "wow64decision.h"

#include <windows.h>

namespace {

using IsWow64Process2Call = BOOL(WINAPI *)(HANDLE, USHORT *, USHORT *);
using IsWow64ProcessCall = BOOL(WINAPI *)(HANDLE, PBOOL);

// Both are looked up by name: IsWow64Process2 exists from Windows 10 1709 on.
template <typename Call>
Call kernel32Export(const char *name)
{
    return systemExport<Call>(L"kernel32", name);
}

} // namespace

namespace ProcessArch {

bool isWow64Process()
{
    Wow64Answers answers;
    if (const auto isWow64Process2 = kernel32Export<IsWow64Process2Call>("IsWow64Process2")) {
        answers.hasIsWow64Process2 = true;
        USHORT processMachine = IMAGE_FILE_MACHINE_UNKNOWN;
        answers.isWow64Process2Succeeded = isWow64Process2(GetCurrentProcess(), &processMachine, nullptr) != 0;
        answers.processMachine = processMachine;
    } else if (const auto isWow64Process = kernel32Export<IsWow64ProcessCall>("IsWow64Process")) {
        answers.hasIsWow64Process = true;
        BOOL flag = FALSE;
        answers.isWow64ProcessFlag = isWow64Process(GetCurrentProcess(), &flag) != 0 && flag != FALSE;
    }
    return isWow64(answers);
}

QString programFilesDir(bool wow64)
{
    return wow64 ? QStringLiteral("C:\\Program Files (x86)") : QStringLiteral("C:\\Program Files");
}

} // namespace ProcessArch
