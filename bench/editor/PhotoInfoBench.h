#pragma once
// What the inspector benchmarks share: the editor's controller on recording stand-ins of its window
// and platform (the sink chosen by the benchmark), the inspector plugged in, the figures.
#include "BenchSupport.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/photoinfo/FloatSlider.h"
#include "editor/photoinfo/QtPhotoInfo.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "photo/CorePhoto.h"
#include "photo/PhotoGeometry.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyWindow.h"

#include "support/EditorFakes.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace photoinfobench {

using namespace vistrel;

using benchsupport::percentile;

inline void printFigures(const char *what, const std::vector<double> &ms, int lost = 0)
{
    std::printf("  %-34s median %6.1f ms   90th %6.1f ms   max %6.1f ms   (%zu steps", what, percentile(ms, 0.5),
                percentile(ms, 0.9), percentile(ms, 1.0), ms.size());
    if (lost)
        std::printf(", %d not seen", lost);
    std::printf(")\n");
}

// The size a record needs to be drawn `pixels` wide on a surface of `surface` (the picture's aspect
// `aspect`), found by bisection over the photo geometry.
inline float sizeForWidth(Value record, KySize surface, float aspect, double pixels)
{
    float lo = 0.01f, hi = 3.0f;
    for (int i = 0; i < 40; ++i) {
        const float mid = (lo + hi) / 2;
        record.set("size", Value(mid));
        if (PhotoGeometry::forRecord(record, surface, aspect).w < pixels)
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) / 2;
}

// The editor over the current photo set, its canvas in a window of `canvas` points, and the
// inspector.
struct Editor {
    Editor(NotificationSink &sink, KyRect canvas, int windowSize = 3)
    {
        UserDefaults::setStandardDomain(PreferenceController::kSuiteIdentifier);
        UserDefaults::resetStandard();
        PreferenceController::writeMissingPreferenceDefaults(UserDefaults::standard());
        UserDefaults::standard().setBool("showSplashScreen", false);
        UserDefaults::standard().setBool("editorEffects", false);
        UserDefaults::standard().setBool("liveUpdate", true);
        UserDefaults::standard().setInteger("editorWindowSize", windowSize);
        window.frame = canvas;
        controller = std::make_shared<EditorViewController>(platform, window, sink, UserDefaults::standard());
        controller->setObserve([](const std::string &, DistributedNotificationCenter::Observer) {});
        controller->awakeFromNib();
        window.finishFades();
        info = std::make_unique<QtPhotoInfo>(*controller, window, UserDefaults::standard());
        controller->setPhotoInfo(info.get());
        QApplication::processEvents();
    }
    ~Editor()
    {
        controller->setPhotoInfo(nullptr);
        info.reset();
        controller->coreSurface()->prepareEnd();
    }
    std::shared_ptr<CorePhoto> photoWithId(long long id) const
    {
        for (int layer : {EditorViewController::kPhotoLayer, EditorViewController::kSelectedLayer})
            for (const KyCoreElementPtr &e : controller->coreSurface()->coreElementsOnLayer(layer))
                if (auto p = std::dynamic_pointer_cast<CorePhoto>(e); p && p->properties()["id"].intValue() == id)
                    return p;
        return nullptr;
    }
    FloatSlider *slider(const char *name) const { return info->panel()->findChild<FloatSlider *>(name); }

    test::FakeEditorWindow window;
    test::FakeEditorPlatform platform;
    std::shared_ptr<EditorViewController> controller;
    std::unique_ptr<QtPhotoInfo> info;
};

} // namespace photoinfobench
