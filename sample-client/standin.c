/* Stand-in for a program of the client: appends how it was started to calls.log in its own
 * directory (its file name, then each argument, separated by tabs) and exits 0. When its
 * file name is listed in VARNOK_STANDIN_STAY (comma-separated), it stays running until it is
 * ended, as the running-client tests need. */
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int listed(const char *list, const char *name)
{
    const size_t length = strlen(name);
    for (const char *item = list; item && *item; item = strchr(item, ',') ? strchr(item, ',') + 1 : NULL) {
        if (strncmp(item, name, length) == 0 && (item[length] == ',' || item[length] == '\0'))
            return 1;
    }
    return 0;
}

int main(int argc, char *argv[])
{
    char self[PATH_MAX];
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0)
        return 1;
    self[selfLength] = '\0';
    char *slash = strrchr(self, '/');
    if (!slash)
        return 1;
    *slash = '\0';
    const char *fileName = slash + 1;

    char logPath[PATH_MAX + 16];
    snprintf(logPath, sizeof logPath, "%s/calls.log", self);

    /* One write of the whole line, so starts that overlap never mix their lines. */
    size_t size = strlen(fileName) + 2;
    for (int i = 1; i < argc; ++i)
        size += strlen(argv[i]) + 1;
    char *line = malloc(size);
    if (!line)
        return 1;
    strcpy(line, fileName);
    for (int i = 1; i < argc; ++i) {
        strcat(line, "\t");
        strcat(line, argv[i]);
    }
    strcat(line, "\n");

    const int log = open(logPath, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (log < 0)
        return 1;
    const ssize_t written = write(log, line, strlen(line));
    close(log);
    free(line);
    if (written < 0)
        return 1;

    if (listed(getenv("VARNOK_STANDIN_STAY"), fileName)) {
        for (;;)
            pause();
    }
    return 0;
}
