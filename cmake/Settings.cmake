# Service hosts and pages. The defaults are placeholders under the reserved .example domain;
# a release build sets the real values. Each host is an origin: scheme and host, no trailing slash.
set(VARNOK_WEBAPI_HOST       "https://webapi.varnok.example"       CACHE STRING "Web API host (production)")
set(VARNOK_WEBAPI_HOST_TEST  "http://webapi-test.varnok.example"   CACHE STRING "Web API host (test, -Debug)")
set(VARNOK_PICTURE_HOST      "https://picture.varnok.example"      CACHE STRING "Picture host (production)")
set(VARNOK_PICTURE_HOST_TEST "https://picture-test.varnok.example" CACHE STRING "Picture host (test, -Debug)")
set(VARNOK_REPORT_HOST       "https://report.varnok.example"       CACHE STRING "Report API host (production)")
set(VARNOK_REPORT_HOST_TEST  "http://report-test.varnok.example"   CACHE STRING "Report API host (test, -Debug)")
set(VARNOK_HELP_HOST         "https://help.varnok.example"         CACHE STRING "Host of the agreement and help pages")
set(VARNOK_HOME_HOST         "https://www.varnok.example"          CACHE STRING "Home page host (uninstall entry HelpLink)")
set(VARNOK_CHAT_HOST         "https://chat.varnok.example"         CACHE STRING "Customer-service chat host")
set(VARNOK_CHAT_ACCOUNT_ID   "0"                                   CACHE STRING "Customer-service chat accountId")
set(VARNOK_CHAT_ID           "0"                                   CACHE STRING "Customer-service chat chatId")
set(VARNOK_CHANNEL_CODE      "guanwang_vk"                         CACHE STRING "Default distribution channel code")

string(LENGTH "${VARNOK_CHANNEL_CODE}" _channel_length)
if(_channel_length GREATER 23)
    message(FATAL_ERROR "VARNOK_CHANNEL_CODE holds at most 23 bytes")
endif()

configure_file("${CMAKE_CURRENT_LIST_DIR}/buildsettings.h.in" "${CMAKE_BINARY_DIR}/generated/buildsettings.h" @ONLY)
