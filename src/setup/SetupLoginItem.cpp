/*
 * Looks up the login items by name once, derives whether one exists and whether it needs repair,
 * and then adds, replaces or removes items to match the wish.
 */
#include "setup/SetupLoginItem.h"

#include "platform/foundation/Log.h"
#include "platform/system/KyLoginItems.h"

#include <QString>

namespace vistrel {

void SetupLoginItem::apply(bool startAtLogin, const std::string &desktopApplicationPath)
{
    const std::optional<std::string> current = KyLoginItems::isLoginItem("Vistrel.app");
    std::optional<std::string> legacy = KyLoginItems::isLoginItem("Vistrel Editor.app");
    if (!legacy)
        legacy = KyLoginItems::isLoginItem("Vistrel");

    const bool exists = current || legacy;
    // A current item at the right path needs no repair unless a legacy item was also found.
    const bool needsRepair =
        legacy || (current && QString::fromStdString(*current).compare(QString::fromStdString(desktopApplicationPath),
                                                                       Qt::CaseInsensitive) != 0);
    if (startAtLogin) {
        if (exists && needsRepair) {
            // The logged old path is empty when only a legacy item was found.
            Log::logf("Fixing startup item, moved from %s to %s", current.value_or("").c_str(),
                      desktopApplicationPath.c_str());
            // All three names are removed before the add, so no legacy item survives next to the
            // new one.
            KyLoginItems::removeLoginItem("Vistrel");
            KyLoginItems::removeLoginItem("Vistrel.app");
            KyLoginItems::removeLoginItem("Vistrel Editor.app");
            KyLoginItems::addLoginItem(desktopApplicationPath);
        } else if (!exists) {
            Log::logf("Setting startup item, at %s", desktopApplicationPath.c_str());
            KyLoginItems::addLoginItem(desktopApplicationPath);
        }
    } else if (exists) {
        Log::write("Removing startup item");
        KyLoginItems::removeLoginItem("Vistrel.app");
        KyLoginItems::removeLoginItem("Vistrel Editor.app");
    }
}

} // namespace vistrel
