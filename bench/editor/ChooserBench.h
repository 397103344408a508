#pragma once
// What the photo-chooser benchmarks share: a delegate that takes no pick, and the run of the
// program's benchmarks with the chooser's parent window shown.
#include "editor/chooser/PhotoChooser.h"

#include <QWidget>

#include <benchmark/benchmark.h>

#include <string>

namespace chooserbench {

struct NoDelegate : vistrel::PhotoChooserDelegate {
    void photoChooserChoseFileWithCaptionWithDetails(bool, const std::string &, const std::string &,
                                                     const vistrel::Value &) override {}
    void photoChooserChoseImageWithCaption(bool, const vistrel::Image &, const std::string &) override {}
};

// Shows a 1024 x 768 parent window, points `parent` at it and runs the benchmarks.
inline int runBenchmarks(int argc, char **argv, QWidget *&parent)
{
    QWidget window;
    window.resize(1024, 768);
    window.show();
    parent = &window;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    parent = nullptr;
    return 0;
}

} // namespace chooserbench
