#pragma once

// The distribution channel, NUL-terminated. An exported, writable, fixed-size buffer so that
// tools/stamp-channel can find it by name and restamp a finished executable.
#define VARNOK_CHANNEL_CODE_SIZE 24

#ifdef __cplusplus
extern "C" {
#endif

extern char channelCode[VARNOK_CHANNEL_CODE_SIZE];

#ifdef __cplusplus
}
#endif
