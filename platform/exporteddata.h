#pragma once

/* Marks data that release tools find by name in the finished executable and rewrite there:
 * in its export table on Windows, in its dynamic symbol table elsewhere. */
#ifdef _WIN32
#define VARNOK_EXPORTED_DATA __declspec(dllexport)
#else
#define VARNOK_EXPORTED_DATA __attribute__((visibility("default"), used))
#endif
