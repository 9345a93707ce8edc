#pragma once

#include "testseam.h"

#include <windows.h>

// The seams of WinFile (testseam.h).
namespace WinFileSeams {

// Asked before each WinFile::queryInformation and WinFile::setInformation whether the volume
// answers the class; where it says no, the call fails with ERROR_INVALID_PARAMETER, as FAT32 and
// exFAT fail the classes they lack (docs/windows-file-systems.md). Unset: the volume is asked.
extern TestSeam<bool(FILE_INFO_BY_HANDLE_CLASS informationClass)> volumeAnswers;

} // namespace WinFileSeams
