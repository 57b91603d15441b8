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

namespace application_start {

// What the application object is made with, kept for as long as it lives:
// the program's name alone.
struct Arguments {
    int argc = 1;
    QByteArray name;
    char* argv[2] = {nullptr, nullptr};
};

inline Arguments& argumentsFor(const char* programName) {
    static Arguments arguments{1, programName, {}};
    arguments.argv[0] = arguments.name.data();
    return arguments;
}

}  // namespace application_start

// Makes the application object of a program without windows. Its arguments
// are the program's name alone: no program reads its command line through
// Qt, so no Qt option (-platform, -style, -reverse) may reach it from one.
template <class Application>
std::unique_ptr<Application> makeApplication(const char* programName) {
    application_start::Arguments& arguments = application_start::argumentsFor(programName);
    return std::make_unique<Application>(arguments.argc, arguments.argv);
}

// Makes the application object on the first of `platforms` that starts, with
// the program's name alone as above. QT_QPA_PLATFORM is left as the program
// found it, so that every program it starts gets the environment that it was
// started with.
template <class Application>
std::unique_ptr<Application> makeApplication(const char* programName, const QByteArray& platforms) {
    const bool wasSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray was = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platforms);
    auto application = makeApplication<Application>(programName);
    if (wasSet)
        qputenv("QT_QPA_PLATFORM", was);
    else
        qunsetenv("QT_QPA_PLATFORM");
    return application;
}
