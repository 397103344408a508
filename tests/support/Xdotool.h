#pragma once
// xdotool, for end-to-end tests that drive the X server as a user would.
#include <QByteArray>
#include <QProcess>
#include <QStringList>

// Runs xdotool with `args`; false when it failed or took more than 10 s. `out` gets what it printed.
inline bool xdotool(const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
