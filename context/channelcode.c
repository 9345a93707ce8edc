#include "channelcode.h"

#include "buildsettings.h"

__attribute__((visibility("default"), used))
char channelCode[VARNOK_CHANNEL_CODE_SIZE] = VARNOK_SETTING_CHANNEL_CODE;
