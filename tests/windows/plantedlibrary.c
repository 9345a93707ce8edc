/* A library the Windows tests plant beside a program, under its own name or a system DLL's:
 * loading it must never happen. If it is loaded all the same, it leaves "<its path>.loaded"
 * beside itself for the test to find. Loaded on purpose by its full path (rundll32 calls
 * varnokPlanted), it leaves the same marker: the checks' proof that it loads at all. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH + 8];
        const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            lstrcatW(path, L".loaded");
            CloseHandle(CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
        }
    }
    return TRUE;
}

__declspec(dllexport) void CALLBACK varnokPlanted(HWND window, HINSTANCE instance, LPSTR arguments, int show)
{
    (void)window;
    (void)instance;
    (void)arguments;
    (void)show;
}
