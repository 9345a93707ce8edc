#pragma once

#include <QtGlobal>

namespace ProcessArch {

// What the system's two WOW64 calls answered for this process; a call the system lacks is
// not present.
struct Wow64Answers {
    bool hasIsWow64Process2 = false;
    bool isWow64Process2Succeeded = false;
    quint16 processMachine = 0; // IMAGE_FILE_MACHINE_UNKNOWN when the process is not under WOW64
    bool hasIsWow64Process = false;
    bool isWow64ProcessFlag = false; // false too when the call failed
};

// A 32-bit process on a 64-bit system: the newer call decides wherever it exists, even when
// it fails; the older one only where the newer is missing.
bool isWow64(const Wow64Answers &answers);

} // namespace ProcessArch
