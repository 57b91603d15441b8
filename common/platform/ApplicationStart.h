#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// The Qt platforms to try, in order: the one QT_QPA_PLATFORM asks for, else
// the one the session's display variables point at, and `fallback` last, for
// when none of them can start.
inline QByteArray platformsToTry(const char* fallback) {
    const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    if (!asked.isEmpty()) return asked + ';' + fallback;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return QByteArray("wayland;xcb;") + fallback;
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) return QByteArray("xcb;") + fallback;
    return fallback;
}

// Makes the application object on the first of `platforms` that starts. Its
// arguments are the program's name alone: neither program reads a command
// line, so no Qt option (-platform, -style, -reverse) may reach it from one.
// QT_QPA_PLATFORM is left as the program found it, so that every program it
// starts gets the environment that it was started with.
template <class Application>
std::unique_ptr<Application> makeApplication(const char* programName, const QByteArray& platforms) {
    static int argc = 1;
    static QByteArray name = programName;
    static char* argv[] = {name.data(), nullptr};

    const bool wasSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray was = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platforms);
    auto application = std::make_unique<Application>(argc, argv);
    if (wasSet)
        qputenv("QT_QPA_PLATFORM", was);
    else
        qunsetenv("QT_QPA_PLATFORM");
    return application;
}
