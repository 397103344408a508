/*
 * Saves each listed variable that is set and points HOME, the XDG config, data and cache folders,
 * and TMPDIR into the temporary folder. It unsets XDG_PICTURES_DIR. The destructor puts saved
 * values back and unsets variables that were absent.
 */
#include "TempHome.h"

#include <QDir>

namespace {
// XDG_RUNTIME_DIR is only saved and restored here; it is never changed.
const char *const kVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_PICTURES_DIR", "XDG_RUNTIME_DIR", "TMPDIR"};
}

TempHome::TempHome()
{
    for (const char *v : kVars) {
        if (qEnvironmentVariableIsSet(v))
            saved_[v] = qgetenv(v);
    }
    const QString home = dir_.path();
    QDir().mkpath(home + "/.config");
    QDir().mkpath(home + "/.local/share");
    QDir().mkpath(home + "/.cache");
    QDir().mkpath(home + "/tmp");
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/.cache").toUtf8());
    qputenv("TMPDIR", (home + "/tmp").toUtf8());
    qunsetenv("XDG_PICTURES_DIR");
}

TempHome::~TempHome()
{
    for (const char *v : kVars) {
        auto it = saved_.find(v);
        if (it != saved_.end())
            qputenv(v, it->second);
        else
            qunsetenv(v);
    }
}
