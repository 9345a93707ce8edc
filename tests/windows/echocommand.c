/* Stands in for a system command in a test: prints its own arguments, tab-separated, in UTF-8,
 * and appends the same line, after its file name, to calls.log beside it. Started as
 * tasklist with a filter naming an image, it thereby reports that image as running. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>
#include <shellapi.h>

static void writeUtf8(FILE *out, const wchar_t *text)
{
    char buffer[4096];
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    if (length > 1)
        fwrite(buffer, 1, (size_t)(length - 1), out);
}

int main(void)
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t self[MAX_PATH];
    const DWORD selfLength = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (!argv || selfLength == 0 || selfLength >= MAX_PATH)
        return 1;
    wchar_t *slash = wcsrchr(self, L'\\');
    if (!slash)
        return 1;
    *slash = L'\0';

    wchar_t logPath[MAX_PATH + 16];
    _snwprintf(logPath, sizeof logPath / sizeof logPath[0], L"%ls\\calls.log", self);
    FILE *log = _wfopen(logPath, L"ab");
    if (log)
        writeUtf8(log, slash + 1);
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            fputs("\t", stdout);
        writeUtf8(stdout, argv[i]);
        if (log) {
            fputs("\t", log);
            writeUtf8(log, argv[i]);
        }
    }
    fputs("\n", stdout);
    if (log) {
        fputs("\n", log);
        fclose(log);
    }
    LocalFree(argv);
    return 0;
}
