#pragma once

#include <windows.h>

// A function of a system module already in the process, looked up by name; null when that
// system lacks it.
template <typename Call>
Call systemExport(const wchar_t *module, const char *name)
{
    const HMODULE loaded = GetModuleHandleW(module);
    return loaded ? reinterpret_cast<Call>(reinterpret_cast<void *>(GetProcAddress(loaded, name))) : nullptr;
}
