#pragma once

#include <QString>

// Where the installer's web services and pages live: build settings, each of which a test
// can point elsewhere through an environment variable (see README).
struct ServiceHosts {
    QString webApi;
    QString webApiTest;
    QString picture;
    QString pictureTest;
    QString report;
    QString reportTest;
    QString help;
    QString home;
    QString chatUrl;

    static ServiceHosts fromBuildAndEnvironment();
};
