#pragma once
// The real screens, read from Qt and converted into the suite's y-up global space: the primary
// screen's lower left corner is (0, 0) and y grows upwards.
//
// Threading contract: QScreen may only be read on the main thread, yet workers need the screens
// (the display-set string). The screen list is therefore kept in a cache behind a mutex:
//  - as soon as a QGuiApplication is constructed, its main thread fills the cache and watches the
//    screens (added, removed, primary changed, geometry or available geometry changed), updating
//    the cache from those signals;
//  - a call on the main thread reads the screens afresh (and refreshes the cache);
//  - a call on any other thread returns the cache, i.e. the arrangement as the main thread last
//    saw it. A change reaches workers once the main thread's event loop has handled it.
// Without a QGuiApplication there are no screens.
#include "platform/ui/ScreenSource.h"

#include <QByteArray>
#include <QRect>
#include <QString>

class QScreen;

namespace vistrel {

class QtScreenSource : public ScreenSource {
public:
    std::vector<KyScreen> screens() const override;
    // Asks the desktop environment (GNOME's background setting through gsettings: "picture-uri-dark"
    // in the dark colour scheme when it names a file, else "picture-uri"); the same picture for
    // every screen. nullopt when it cannot tell or the file does not exist.
    std::optional<std::string> desktopPicturePath(const KyScreen &screen) const override;

    // Main thread only: the QScreen that `screen` describes, or nullptr when it is gone.
    static QScreen *qScreenFor(const KyScreen &screen);

    // The stable display number of a screen: 32-bit FNV-1a over its name, manufacturer, model and
    // serial number (UTF-8, each followed by a zero byte).
    static std::uint32_t displayNumber(const QScreen *screen);
    static std::uint32_t displayNumber(const QString &name, const QString &manufacturer,
                                       const QString &model, const QString &serialNumber);

    // A rectangle in Qt's y-down global space converted to the y-up space whose origin is the
    // lower left corner of the primary screen (given by its Qt geometry).
    static KyRect toYUp(const QRect &qtRect, const QRect &primaryGeometry);

    // The picture path in the output of "gsettings get org.gnome.desktop.background picture-uri"
    // (a quoted file URI or absolute path), without checking that it exists.
    static std::optional<std::string> pictureFromGSettingsOutput(const QByteArray &output);
    // The background key for the output of "gsettings get org.gnome.desktop.interface
    // color-scheme": "picture-uri-dark" for 'prefer-dark', else "picture-uri".
    static const char *pictureKeyForColorScheme(const QByteArray &colorSchemeOutput);
};

} // namespace vistrel
