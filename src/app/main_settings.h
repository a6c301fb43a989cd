#pragma once

#include "platform/desktop_opener.h"

#include <QString>

#include <chrono>

// What Main needs from outside. The program passes the build-time values (fromBuild());
// tests point it at their own server, time-out and URL opener.
struct MainSettings
{
    QString baseUrl;     // http URL of the catalogue server's root, ending in "/"
    QString homePageUrl; // page the browser opens at start
    QString skinFile;    // style sheet applied to the whole application; may not exist
    std::chrono::milliseconds requestTimeout{60000};       // without a sign of the server
    std::chrono::milliseconds requestTotalTimeout{300000}; // in all
    Platform::UrlOpener openUrl; // hands download addresses to the desktop

    static MainSettings fromBuild();
};
