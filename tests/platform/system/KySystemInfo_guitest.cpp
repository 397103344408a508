// The profile of the machine the tests run on, with the screens of the (offscreen) application,
// which a worker-thread load asks for on the main thread.
#include "platform/system/KySystemInfo.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <atomic>

using namespace vistrel;

TEST(KySystemInfo, profilesThisMachineWithTheApplicationScreens)
{
    ASSERT_TRUE(qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
    KySystemInfo::setSources({});
    std::atomic<bool> done = false;
    KySystemInfo::preloadSystemProfileWithDoneSelectorSystemAndDisplayOnly([&] { done = true; }, true);
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done);
    ASSERT_TRUE(KySystemInfo::hasSystemProfile());
    EXPECT_GE(KySystemInfo::numberOfCores(), 1);
    EXPECT_GT(KySystemInfo::mainMemory(), 0);

    const Value &items = KySystemInfo::systemProfile()->dictionary().get("SPDisplaysDataType").get("_items");
    const Value &screens = items.at(0).get("spdisplays_ndrvs");
    ASSERT_EQ(screens.size(), static_cast<size_t>(QGuiApplication::screens().size()));
    EXPECT_EQ(screens.at(0).get("spdisplays_coreimage").stringValue(), "spdisplays_supported");
}
