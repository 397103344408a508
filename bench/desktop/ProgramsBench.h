#pragma once
// What the benchmarks of both built programs on the X server of DISPLAY (run under xvfb-run) share:
// the two programs of a bundle folder, the environment they run in and the options that choose them.
// Header only.
//
// Threads: the main thread.
#include "support/DesktopProgramProbe.h"
#include "PrivateSessionBus.h"
#include "platform/foundation/PropertyList.h"

#include <QByteArray>
#include <QDBusMessage>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace programsbench {

struct Program {
    const char *name;
    const char *busName;
    QString path;
};

// The desktop program and the editor of the bundle folder `bundle`.
inline std::array<Program, 2> programs(const QString &bundle)
{
    return {{
        {"desktop", "org.vistrel.Vistrel.desktop", bundle + "/Vistrel.app/Contents/bin/Vistrel"},
        {"editor", "org.vistrel.Vistrel",
         bundle + "/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/bin/Vistrel Editor"},
    }};
}

// The value given after `name` on the command line; null when not given.
inline const char *option(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return nullptr;
}

// A count given after `name` (at least 1), else `fallback`.
inline int count(int argc, char **argv, const char *name, int fallback)
{
    const char *value = option(argc, argv, name);
    return value ? std::max(1, std::atoi(value)) : fallback;
}

// --bundle DIR: the bundle folder of another build (for figures before a change), else this build's.
inline QString bundle(int argc, char **argv)
{
    const char *value = option(argc, argv, "--bundle");
    return value ? QString::fromLocal8Bit(value) : QString::fromUtf8(VISTREL_BUNDLE_DIR);
}

// --program desktop|editor: the one measured; empty for both.
inline QString only(int argc, char **argv)
{
    const char *value = option(argc, argv, "--program");
    return value ? QString::fromLocal8Bit(value) : QString();
}

// Whether `bench` can run: an X server in DISPLAY, and a private session bus started for it; false
// after printing why it is skipped.
inline bool canRun(const char *bench)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("%s: skipped, no X server (run under xvfb-run)\n", bench);
        return false;
    }
    if (!PrivateSessionBus::start()) {
        std::printf("%s: skipped, no dbus-daemon\n", bench);
        return false;
    }
    return true;
}

// The programs' environment: the test interface on, on the X server of DISPLAY.
inline QProcessEnvironment environment()
{
    QProcessEnvironment env = desktopprobe::environment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

// The suite's notification signal as a stranger sends it: a photo removed, from a connection that
// owns none of the suite's names (the caller's).
inline QDBusMessage strangersNotification()
{
    QDBusMessage signal = QDBusMessage::createSignal("/org/vistrel/Vistrel/Notifications",
                                                     "org.vistrel.Vistrel.Notifications", "Notification");
    signal << QString("VistrelPhotoRemovedNotification")
           << QByteArray::fromStdString(vistrel::PropertyList::toXml(vistrel::Value::dictionary({{"id", vistrel::Value(1)}})));
    return signal;
}

} // namespace programsbench
