#include "channelcode.h"

#include "buildsettings.h"
#include "exporteddata.h"

VARNOK_EXPORTED_DATA
char channelCode[VARNOK_CHANNEL_CODE_SIZE] = VARNOK_SETTING_CHANNEL_CODE;
