#pragma once
// What an import batch shows while it runs: the progress sheet over the editor window, or anything
// else that wants to follow a batch. Every method has a do-nothing default.
#include <string>

namespace vistrel {

class ImportProgressSink {
public:
    virtual ~ImportProgressSink() = default;

    // On the thread that starts the batch, before the worker starts: show `text` with the progress
    // at 0 (the sheet appears).
    virtual void importBegan(const std::string &text) { (void)text; }
    // On the batch's worker thread: the progress, from 0 to 1.
    virtual void importProgressed(double value) { (void)value; }
    // On the main thread once the batch's worker has ended, before its results are used: the
    // sheet ends and its panel is ordered out.
    virtual void importEnded() {}
};

} // namespace vistrel
