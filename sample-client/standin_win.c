/* Stand-in for a program of the client on Windows: appends how it was started to calls.log
 * in its own directory (its file name, then each argument, separated by tabs, in UTF-8) and
 * exits 0. When its file name is listed in VARNOK_STANDIN_STAY (comma-separated), it stays
 * running until it is ended. */
#include <windows.h>
#include <shellapi.h>
#include <wchar.h>

static int listed(const wchar_t *list, const wchar_t *name)
{
    const size_t length = wcslen(name);
    for (const wchar_t *item = list; item && *item; item = wcschr(item, L',') ? wcschr(item, L',') + 1 : NULL) {
        if (_wcsnicmp(item, name, length) == 0 && (item[length] == L',' || item[length] == L'\0'))
            return 1;
    }
    return 0;
}

/* Appends `text` as UTF-8 to the buffer, which has room for `capacity` bytes. */
static int appendUtf8(char *buffer, int *used, int capacity, const wchar_t *text)
{
    const int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer + *used, capacity - *used, NULL, NULL);
    if (written <= 0)
        return 0;
    *used += written - 1;
    return 1;
}

int main(void)
{
    wchar_t self[32768];
    const DWORD selfLength = GetModuleFileNameW(NULL, self, sizeof self / sizeof self[0]);
    if (selfLength == 0 || selfLength >= sizeof self / sizeof self[0])
        return 1;
    wchar_t *slash = wcsrchr(self, L'\\');
    if (!slash)
        return 1;
    *slash = L'\0';
    const wchar_t *fileName = slash + 1;

    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 1;

    /* One write of the whole line, so starts that overlap never mix their lines. */
    static char line[65536];
    int used = 0;
    if (!appendUtf8(line, &used, sizeof line - 1, fileName))
        return 1;
    for (int i = 1; i < argc; ++i) {
        if (!appendUtf8(line, &used, sizeof line - 1, L"\t") || !appendUtf8(line, &used, sizeof line - 1, argv[i]))
            return 1;
    }
    line[used++] = '\n';
    LocalFree(argv);

    wchar_t logPath[32768 + 16];
    if (_snwprintf(logPath, sizeof logPath / sizeof logPath[0], L"%ls\\calls.log", self) < 0)
        return 1;
    const HANDLE log = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
    if (log == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    const BOOL ok = WriteFile(log, line, (DWORD)used, &written, NULL);
    CloseHandle(log);
    if (!ok || written != (DWORD)used)
        return 1;

    wchar_t stay[4096];
    const DWORD stayLength = GetEnvironmentVariableW(L"VARNOK_STANDIN_STAY", stay, sizeof stay / sizeof stay[0]);
    if (stayLength > 0 && stayLength < sizeof stay / sizeof stay[0] && listed(stay, fileName)) {
        for (;;)
            Sleep(INFINITE);
    }
    return 0;
}
