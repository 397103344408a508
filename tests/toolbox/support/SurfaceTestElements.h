/*
 * Tests put RectElements on a TestSurface and attach a RecordingDelegate, then drive the surface.
 * They call drainMain so queued main-thread work runs before they check the elements' counters,
 * the delegate's log, or presented pixels. pixelAt reads those pixels in render space, with y
 * counted up from the bottom row.
 */
#pragma once
// Elements, delegates and helpers shared by the surface tests.
#include "platform/image/Context.h"
#include "toolbox/KyCoreElement.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreSurfaceDelegate.h"

#include <QCoreApplication>
#include <QImage>
#include <set>
#include <string>
#include <vector>

namespace vistrel::test {

// Runs what was queued for the main thread.
inline void drainMain()
{
    // Three rounds, so work posted while an earlier round ran also gets to run; longer chains need
    // another call. Each round sends posted events, then processes pending ones.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A surface with its test-only internals opened up.
class TestSurface : public KyCoreSurface {
public:
    using KyCoreSurface::KyCoreSurface;
    using KyCoreSurface::describeNextDrawPass;
    using KyCoreSurface::dirtyLayerNumbers;
    using KyCoreSurface::hasLastFrame;
    using KyCoreSurface::hasLayerCache;
};

// A filled rectangle in render space that counts its renders and hooks; hit inside its rect.
class RectElement : public KyCoreElement {
public:
    RectElement(std::shared_ptr<KyCoreSurface> s, std::string name, Rect rect, Color color)
        : KyCoreElement(std::move(s)), name_(std::move(name)), rect_(rect), color_(color)
    {
    }
    Image render() override
    {
        ++renders;
        // The constant colour is cropped to rect_, so the image holds pixels only inside the
        // rectangle.
        return Image::constantColor(color_).cropped(rect_);
    }
    // Setting hittable to false makes the element miss every point, even one inside its rectangle.
    bool hit(KyPoint p) override { return hittable && rect_.containsPoint(p.x, p.y); }
    std::string description() const override { return name_; }
    void mouseInStateChanged() override { ++mouseInChanges; }
    void dropHoveringStateChanged() override { ++dropHoverChanges; }
    void selectedStateChanged() override { ++selectionChanges; }
    void mouseDown(KyPoint p) override
    {
        ++mouseDowns;
        // When callsBaseMouseDown is false only the count changes, and KyCoreElement's own
        // mouse-down handling is skipped.
        if (callsBaseMouseDown)
            KyCoreElement::mouseDown(p);
    }
    void mouseUp() override { ++mouseUps; }
    void mouseDragged(KyPoint p) override { drags.push_back(p); }
    void removedFromSurface(KyCoreSurface &) override { ++removals; }

    void setRect(Rect r)
    {
        rect_ = r;
        // Marks the element for rendering again, so the next pass draws the new rectangle.
        setRequiresRendering();
    }

    int renders = 0, mouseInChanges = 0, dropHoverChanges = 0, selectionChanges = 0;
    int mouseDowns = 0, mouseUps = 0, removals = 0;
    std::vector<KyPoint> drags;
    bool hittable = true;
    bool callsBaseMouseDown = true;

private:
    std::string name_;
    Rect rect_;
    Color color_;
};

// Records every callback as a short text; answers only what `answers` allows.
class RecordingDelegate : public KyCoreSurfaceDelegate {
public:
    // Every callback counts as answered unless decline was called for it.
    bool respondsTo(Callback c) const override { return !declined.count(int(c)); }
    void decline(Callback c) { declined.insert(int(c)); }

    void surfaceHasDrawn(KyCoreSurface &) override { log.push_back("drawn"); }
    void surfaceHadMouseDownAtPoint(KyCoreSurface &, KyPoint p) override { log.push_back("down" + pt(p)); }
    void surfaceHadMouseUpAtPoint(KyCoreSurface &, KyPoint p) override { log.push_back("up" + pt(p)); }
    void surfaceDidSelectCoreElement(KyCoreSurface &, const KyCoreElementPtr &e) override
    {
        log.push_back("select(" + e->description() + ")");
    }
    void surfaceDidDeselectCoreElement(KyCoreSurface &, const KyCoreElementPtr &e) override
    {
        log.push_back("deselect(" + e->description() + ")");
    }
    void surfaceDidBecomeEmpty(KyCoreSurface &) override { log.push_back("empty"); }
    bool surfaceShouldAcceptType(KyCoreSurface &, const Value &, const std::string &type) override
    {
        log.push_back("accept?(" + type + ")");
        // Logs the type it was asked about, then answers with accept.
        return accept;
    }
    void surfaceCouldReceiveDropAtElement(KyCoreSurface &, const KyCoreElementPtr &e) override
    {
        // A null element is logged as "none".
        log.push_back("could(" + (e ? e->description() : std::string("none")) + ")");
    }
    void surfaceEndedReceiveDrop(KyCoreSurface &) override { log.push_back("ended"); }
    void surfaceReceivedDropOfItemTypeOnElementAtPoint(KyCoreSurface &, const Value &item, const std::string &type,
                                                       const KyCoreElementPtr &e, KyPoint p) override
    {
        // Gives lines such as "drop(text/uri-list,none,1)(5,5)": type, element name or "none",
        // item count, then the truncated point.
        log.push_back("drop(" + type + "," + (e ? e->description() : std::string("none")) + "," +
                      std::to_string(item.size()) + ")" + pt(p));
    }

    std::string joined() const
    {
        std::string out;
        for (const auto &s : log)
            out += (out.empty() ? "" : " ") + s;
        return out;
    }

    std::vector<std::string> log;
    std::set<int> declined;
    bool accept = true;

private:
    static std::string pt(KyPoint p)
    {
        std::string s = "(";
        // Coordinates are truncated to int, so (5.7, 2.2) becomes "(5,2)".
        s += std::to_string(int(p.x));
        s += ',';
        s += std::to_string(int(p.y));
        s += ')';
        return s;
    }
};

// The colour of the pixel at render-space (x, y) of a presented image whose bottom-left is (0, 0).
inline QColor pixelAt(const QImage &img, int x, int y)
{
    // Rows are flipped: in a 300-high image, render y 0 is row 299 and y 299 is row 0.
    return img.pixelColor(x, img.height() - 1 - y);
}

} // namespace vistrel::test
