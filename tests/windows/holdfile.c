/* Stands in for another program that keeps a file open, as a running client or a scanner does:
 * holdfile <path> <none|read|delete> opens the file for reading, sharing nothing, reading, or
 * reading and deletion with others, prints "holding" and keeps it open until it is killed. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>
#include <shellapi.h>

int main(void)
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 3) {
        fputs("usage: holdfile <path> <none|read|delete>\n", stderr);
        return 2;
    }
    DWORD share;
    if (wcscmp(argv[2], L"none") == 0)
        share = 0;
    else if (wcscmp(argv[2], L"read") == 0)
        share = FILE_SHARE_READ;
    else if (wcscmp(argv[2], L"delete") == 0)
        share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    else {
        fputs("holdfile: the share is none, read or delete\n", stderr);
        return 2;
    }
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "holdfile: cannot open the file: error %lu\n", GetLastError());
        return 1;
    }
    puts("holding");
    fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
