/*
 * Decides from answers collected beforehand, without any system call, whether the process runs
 * under WOW64.
 */
#include "wow64decision.h"

namespace ProcessArch {

bool isWow64(const Wow64Answers &answers)
{
    if (answers.hasIsWow64Process2)
        return answers.isWow64Process2Succeeded && answers.processMachine != 0;
    return answers.hasIsWow64Process && answers.isWow64ProcessFlag;
}

} // namespace ProcessArch
