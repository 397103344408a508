// Selection, hit order, mouse handling, the delegate's view of it, the emptiness callback, and
// drags of "VLPhoto" and file names.
#include "HostilePropertyLists.h"
#include "platform/base/Log.h"
#include "support/SurfaceTestElements.h"
#include "toolbox/KyCoreDrag.h"

#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

using namespace vistrel;
using namespace vistrel::test;

namespace {

// Each test gets a 100 x 100 surface whose delegate records every callback as text. TearDown ends
// the surface.
class SurfaceInteraction : public ::testing::Test {
protected:
    std::shared_ptr<TestSurface> surface = std::make_shared<TestSurface>(KyRect(0, 0, 100, 100));
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

    void SetUp() override
    {
        surface->setDelegate(delegate);
    }
    void TearDown() override { surface->prepareEnd(); }

    // Makes a named red rectangle element for this surface and puts it on the given layer.
    std::shared_ptr<RectElement> add(const char *name, Rect r, int layer)
    {
        auto e = std::make_shared<RectElement>(surface, name, r, Color(1, 0, 0, 1));
        surface->addCoreElementOnLayer(e, layer);
        return e;
    }
    // The delegate's log after the queued main-thread calls ran, then cleared.
    std::string take()
    {
        // Delegate callbacks are queued for the main thread, so they must run before the log is
        // read. Clearing afterwards makes each take() return only what happened since the last
        // one.
        drainMain();
        std::string s = delegate->joined();
        delegate->log.clear();
        return s;
    }
    // Builds a drag at the given point. vlPhoto carries a one-entry dictionary, files carries two
    // file names (counted later in the drop log), and copy sets allowsCopy.
    static KyCoreDrag drag(bool vlPhoto, bool files, bool copy, KyPoint at)
    {
        KyCoreDrag d;
        if (vlPhoto)
            d.vlPhoto = Value::dictionary({{"photo", Value(1)}});
        if (files)
            d.fileNames = Value::array({Value("/tmp/a.jpg"), Value("/tmp/b.jpg")});
        d.allowsCopy = copy;
        d.location = at;
        return d;
    }
};

} // namespace

//   layer 2   [ top (40,40)-(60,60) ]
//   layer 1   [ low (0,0)-(60,60)  later (20,20)-(60,60) ]
TEST_F(SurfaceInteraction, HitTestTakesTheHighestLayerThenTheLastAdded)
{
    auto low = add("low", Rect(0, 0, 60, 60), 1);
    auto later = add("later", Rect(20, 20, 40, 40), 1);
    auto top = add("top", Rect(40, 40, 20, 20), 2);
    struct Case { KyPoint p; const char *hit; } cases[] = {
        {{50, 50}, "top"}, {{30, 30}, "later"}, {{10, 10}, "low"}, {{80, 80}, "none"}};
    for (const auto &c : cases) {
        // A higher layer wins first, and within a layer the element added last wins. (50,50) lies
        // in all three and gives top; (30,30) lies in low and later and gives later; (80,80) lies
        // in none.
        auto e = surface->determineHitElement(c.p);
        EXPECT_EQ(e ? e->description() : "none", c.hit) << c.p.x;
    }
    // Once top refuses hits, the same point falls through to the next candidate.
    top->hittable = false;
    EXPECT_EQ(surface->determineHitElement({50, 50}), later) << "an element that answers NO is skipped";
    (void)low;
}

TEST_F(SurfaceInteraction, MouseDownSelectsAndTellsTheDelegateInOrder)
{
    auto a = add("a", Rect(0, 0, 50, 50), 1);
    auto b = add("b", Rect(50, 0, 50, 50), 1);
    // Discards the callbacks from the adds, such as the first add's "empty".
    take();

    surface->mouseDown({10, 10});
    EXPECT_EQ(take(), "select(a) down(10,10)");
    surface->mouseUp({10, 10});
    EXPECT_EQ(take(), "up(10,10)");
    EXPECT_EQ(a->mouseUps, 1);

    surface->mouseDown({10, 10}); // the selected element: selecting again sends nothing
    EXPECT_EQ(take(), "down(10,10)");
    EXPECT_EQ(a->mouseDowns, 2);

    // Changing the selection deselects the old element before the new one is selected, and both
    // come before the down.
    surface->mouseDown({60, 10});
    EXPECT_EQ(take(), "deselect(a) select(b) down(60,10)");
    surface->mouseDown({60, 80}); // empty space
    EXPECT_EQ(take(), "deselect(b) down(60,80)");
    // No selection remains, so only the down is reported.
    surface->mouseDown({60, 80});
    EXPECT_EQ(take(), "down(60,80)");

    // Drags go to the selection, not to the element under the pointer; none without one.
    surface->mouseDragged({70, 70});
    // Nothing is selected, so this drag reaches no element even though b was the last selection.
    EXPECT_TRUE(b->drags.empty());
    surface->coreElementRequestSelection(b);
    surface->mouseDragged({5, 5});
    ASSERT_EQ(b->drags.size(), 1u);
    EXPECT_EQ(b->drags[0], KyPoint(5, 5));
    // a was selected once and deselected once.
    EXPECT_EQ(a->selectionChanges, 2);
}

// A mouseDown outside 0..100 on either axis is ignored entirely, delegate included. The mouseUp is
// still passed on with the raw point.
TEST_F(SurfaceInteraction, MouseDownOutsideTheBoundsDoesNothingButTheMouseUpArrives)
{
    add("a", Rect(0, 0, 100, 100), 1);
    take();
    surface->mouseDown({-1, 10});
    surface->mouseDown({10, 101});
    EXPECT_EQ(take(), "");
    surface->mouseUp({-1, 10});
    EXPECT_EQ(take(), "up(-1,10)");
}

// At quality 1 window points are halved before hit testing and reporting, so (30,30) arrives as
// (15,15), and the render bounds are 50x50.
TEST_F(SurfaceInteraction, PointsAreInRenderSpace)
{
    surface->setCoreSurfaceQuality(1);
    auto a = add("a", Rect(0, 0, 20, 20), 1);
    take();
    surface->mouseDown({30, 30}); // render (15, 15): on a
    EXPECT_EQ(take(), "select(a) down(15,15)");
    EXPECT_EQ(a->lastMouseDown(), KyPoint(15, 15));
    surface->mouseDown({90, 90}); // render (45, 45): inside the 50x50 bounds, on nothing
    EXPECT_EQ(take(), "deselect(a) down(45,45)");
}

// While interaction is disabled, down, move and drag reach neither the elements nor the delegate,
// and selection requests fail. Only mouseUp still gets through.
TEST_F(SurfaceInteraction, DisabledInteractionIgnoresAllButMouseUp)
{
    auto a = add("a", Rect(0, 0, 50, 50), 1);
    surface->coreElementRequestSelection(a);
    take();
    surface->setDisableInteraction(true);
    EXPECT_FALSE(surface->acceptsFirstResponder());
    surface->mouseDown({10, 10});
    surface->mouseMoved({10, 10});
    surface->mouseDragged({10, 10});
    EXPECT_FALSE(surface->coreElementRequestSelection(nullptr));
    EXPECT_EQ(surface->selectedElement(), a) << "disabling keeps the selection";
    EXPECT_EQ(a->mouseDowns, 0);
    EXPECT_EQ(a->mouseInChanges, 0);
    EXPECT_TRUE(a->drags.empty());
    surface->mouseUp({10, 10});
    EXPECT_EQ(take(), "up(10,10)");

    // Removing the selected element still clears the selection: nothing keeps pointing at an
    // element that is off the surface.
    surface->removeCoreElement(a);
    EXPECT_EQ(surface->selectedElement(), nullptr);
    EXPECT_FALSE(a->isSelected());
    // The deselect is sent before the emptiness callback.
    EXPECT_EQ(take(), "deselect(a) empty");
}

// Selection happens in the element's base mouseDown. An override that skips it still gets the down
// reported to the delegate, but nothing is selected.
TEST_F(SurfaceInteraction, OverrideThatSkipsTheBaseMouseDownDoesNotSelect)
{
    auto a = add("a", Rect(0, 0, 50, 50), 1);
    a->callsBaseMouseDown = false;
    take();
    surface->mouseDown({10, 10});
    EXPECT_EQ(take(), "down(10,10)");
    EXPECT_FALSE(a->isSelected());
}

// Only crossings count. The move within a gives a one enter, and the move onto b gives a its exit
// (2) and b its enter.
TEST_F(SurfaceInteraction, MouseOverFollowsThePointer)
{
    auto a = add("a", Rect(0, 0, 50, 50), 1);
    auto b = add("b", Rect(50, 0, 50, 50), 1);
    surface->mouseMoved({10, 10});
    surface->mouseMoved({20, 20});
    EXPECT_TRUE(a->isMouseIn());
    EXPECT_EQ(a->mouseInChanges, 1);
    surface->mouseMoved({60, 10});
    EXPECT_FALSE(a->isMouseIn());
    EXPECT_TRUE(b->isMouseIn());
    EXPECT_EQ(a->mouseInChanges, 2);
    b->mouseOut();
    b->mouseOut();
    // b's first mouseOut is a real exit (count 2); the second finds b already out.
    EXPECT_EQ(b->mouseInChanges, 2) << "mouseOut on an element not entered calls nothing";
}

// The surface reports becoming empty in the cases shown below, and never from
// removeAllCoreElements.
TEST_F(SurfaceInteraction, EmptinessCallbackRules)
{
    auto a = std::make_shared<RectElement>(surface, "a", Rect(0, 0, 1, 1), Color());
    surface->addCoreElementOnLayer(a, 1);
    EXPECT_EQ(take(), "empty") << "the add first removes the element from an empty surface";
    surface->moveCoreElementToLayer(a, 2);
    EXPECT_EQ(take(), "empty empty") << "moving the only element: the removal, then the add's own removal";
    auto b = add("b", Rect(0, 0, 1, 1), 2);
    take();
    surface->removeCoreElement(a);
    EXPECT_EQ(take(), "");
    surface->removeAllCoreElements();
    EXPECT_EQ(take(), "") << "removeAllCoreElements never tells";
    // removeAllCoreElements still runs each element's removal hook once.
    EXPECT_EQ(b->removals, 1);

    // A declined callback is one the delegate does not answer, so nothing is logged even though
    // the surface becomes empty again.
    delegate->decline(KyCoreSurfaceDelegate::Callback::SurfaceDidBecomeEmpty);
    surface->addCoreElementOnLayer(a, 1);
    surface->removeCoreElement(a);
    EXPECT_EQ(take(), "");
}

// Moving an element between layers keeps it selected, sends the delegate nothing and runs its
// removal hook once.
TEST_F(SurfaceInteraction, MoveToLayerKeepsTheSelectionWithoutCallbacks)
{
    auto a = add("a", Rect(0, 0, 50, 50), 1);
    add("b", Rect(0, 0, 50, 50), 1);
    surface->coreElementRequestSelection(a);
    take();
    surface->moveCoreElementToLayer(a, 2);
    EXPECT_EQ(take(), "");
    EXPECT_EQ(surface->selectedElement(), a);
    EXPECT_EQ(surface->layerOfCoreElement(a.get()), 2);
    EXPECT_EQ(a->removals, 1);
    // An element on no layer is ignored.
    auto loose = std::make_shared<RectElement>(surface, "loose", Rect(), Color());
    surface->moveCoreElementToLayer(loose, 3);
    // Moving an element that is on no layer creates no layer 3.
    EXPECT_EQ(surface->layerNumbers(), (std::vector<int>{1, 2}));
}

// ── Drags ──────────────────────────────────────────────────────────────────────────────────────

struct DragEntryCase {
    const char *name;
    // The surface settings, what the drag offers, whether it allows copy, and the delegate's
    // answer.
    bool accepting, interaction, vlPhoto, files, copy, delegateSays;
    // The operation draggingEntered must return: non-zero only in the accepted cases.
    unsigned op;
    // The delegate log expected; empty when the surface refuses before asking.
    const char *log;
};

class SurfaceDragEntry : public SurfaceInteraction, public ::testing::WithParamInterface<DragEntryCase> {};

// A drag is considered only if file-name drops are accepted, interaction is on, copy is allowed
// and something is offered. The delegate is then asked with the VLPhoto type when present,
// otherwise text/uri-list, and its answer decides the operation.
TEST_P(SurfaceDragEntry, AcceptsCopyDragsTheDelegateWants)
{
    const auto &c = GetParam();
    surface->setAcceptFileNameDrop(c.accepting);
    surface->setDisableInteraction(!c.interaction);
    delegate->accept = c.delegateSays;
    EXPECT_EQ(surface->draggingEntered(drag(c.vlPhoto, c.files, c.copy, {1, 1})), c.op);
    EXPECT_EQ(take(), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceDragEntry,
    ::testing::Values(DragEntryCase{"files", true, true, false, true, true, true, 1, "accept?(text/uri-list)"},
                      DragEntryCase{"vlPhotoFirst", true, true, true, true, true, true, 1, "accept?(VLPhoto)"},
                      DragEntryCase{"delegateRefuses", true, true, true, false, true, false, 0, "accept?(VLPhoto)"},
                      DragEntryCase{"noCopy", true, true, true, true, false, true, 0, ""},
                      DragEntryCase{"notAccepting", false, true, false, true, true, true, 0, ""},
                      DragEntryCase{"interactionOff", true, false, false, true, true, true, 0, ""},
                      DragEntryCase{"nothingOffered", true, true, false, false, true, true, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Hovering is reported only when the element under the pointer changes. Updates at (10,10) and
// (20,20) log one could(a); leaving logs could(none); returning logs could(a) again. The drop ends
// the hover, giving four hover changes, and reports the two file names.
TEST_F(SurfaceInteraction, FileDragHoversElementsAndDrops)
{
    auto a = add("a", Rect(0, 0, 50, 50), 1);
    surface->setAcceptFileNameDrop(true);
    take();
    ASSERT_EQ(surface->draggingEntered(drag(false, true, true, {10, 10})), 1u);
    surface->draggingUpdated(drag(false, true, true, {10, 10}));
    surface->draggingUpdated(drag(false, true, true, {20, 20}));
    EXPECT_TRUE(a->isDropHovering());
    surface->draggingUpdated(drag(false, true, true, {80, 80}));
    EXPECT_FALSE(a->isDropHovering());
    surface->draggingUpdated(drag(false, true, true, {10, 10}));
    EXPECT_TRUE(surface->performDragOperation(drag(false, true, true, {10, 10})));
    EXPECT_FALSE(a->isDropHovering());
    EXPECT_EQ(take(), "accept?(text/uri-list) could(a) could(none) could(a) drop(text/uri-list,a,2)(10,10)");
    EXPECT_EQ(a->dropHoverChanges, 4);
}

// With both offered, the drop is reported as VLPhoto with one item, but hovering follows file
// names. Without file names the update still returns 1, yet no element hovers.
TEST_F(SurfaceInteraction, VLPhotoWithFilesDropsAsVLPhotoAndHoversByTheFileRule)
{
    auto a = add("a", Rect(0, 0, 50, 50), 1);
    surface->setAcceptFileNameDrop(true);
    take();
    surface->draggingEntered(drag(true, true, true, {10, 10}));
    surface->draggingUpdated(drag(true, true, true, {10, 10}));
    EXPECT_TRUE(a->isDropHovering());
    surface->performDragOperation(drag(true, true, true, {10, 10}));
    EXPECT_EQ(take(), "accept?(VLPhoto) could(a) drop(VLPhoto,a,1)(10,10)");

    // Without file names a VLPhoto drag does not hover.
    surface->draggingEntered(drag(true, false, true, {10, 10}));
    EXPECT_EQ(surface->draggingUpdated(drag(true, false, true, {10, 10})), 1u);
    EXPECT_FALSE(a->isDropHovering());
}

// When the delegate declines the exit and drop callbacks, the element is never told, so it keeps
// hovering. performDragOperation still reports success.
TEST_F(SurfaceInteraction, ExitAndDropTellTheElementOnlyWhenTheDelegateAnswers)
{
    auto a = add("a", Rect(0, 0, 50, 50), 1);
    surface->setAcceptFileNameDrop(true);
    delegate->decline(KyCoreSurfaceDelegate::Callback::SurfaceEndedReceiveDrop);
    delegate->decline(KyCoreSurfaceDelegate::Callback::SurfaceReceivedDrop);
    take();
    surface->draggingEntered(drag(false, true, true, {10, 10}));
    surface->draggingUpdated(drag(false, true, true, {10, 10}));
    surface->draggingExited(drag(false, true, true, {10, 10}));
    EXPECT_TRUE(a->isDropHovering());
    EXPECT_TRUE(surface->performDragOperation(drag(false, true, true, {10, 10}))) << "always done";
    EXPECT_TRUE(a->isDropHovering());
    EXPECT_EQ(take(), "accept?(text/uri-list) could(a)");
}

// Only local file URLs become file names, with paths normalised: "/home/u/../u/c.jpg" reads as
// "/home/u/c.jpg", and the https URL is dropped. A malformed property list gives no VLPhoto, and
// with no local files there is no file name list at all.
TEST(SurfaceDragData, ReadsOnlyWellFormedPropertyListsAndLocalFiles)
{
    QMimeData good;
    KyCoreDrag::setVLPhoto(good, Value::dictionary({{"caption", Value("x")}}));
    good.setUrls({QUrl::fromLocalFile("/home/u/a.jpg"), QUrl("https://example.invalid/b.jpg"),
                  QUrl::fromLocalFile("/home/u/../u/c.jpg")});
    KyCoreDrag d = KyCoreDrag::fromMimeData(good, true, {3, 4});
    ASSERT_TRUE(d.vlPhoto);
    EXPECT_EQ(d.vlPhoto->get("caption").stringValue(), "x");
    ASSERT_TRUE(d.fileNames);
    EXPECT_EQ(d.fileNames->size(), 2u);
    EXPECT_EQ(d.fileNames->at(1).stringValue(), "/home/u/c.jpg");

    QMimeData bad;
    bad.setData(KyCoreDrag::VLPhotoType, "<plist><dict><key>oops");
    bad.setUrls({QUrl("https://example.invalid/b.jpg")});
    KyCoreDrag none = KyCoreDrag::fromMimeData(bad, true, {});
    EXPECT_FALSE(none.vlPhoto);
    EXPECT_FALSE(none.fileNames);

    // Lists no reader may take: no record, and the reason in the log.
    for (const HostilePropertyList &list : hostilePropertyLists(PlistTop::Dictionary)) {
        SCOPED_TRACE(list.name);
        QMimeData hostile;
        hostile.setData(KyCoreDrag::VLPhotoType, QByteArray(list.bytes.data(), qsizetype(list.bytes.size())));
        LogCapture log;
        // A hostile list yields a record exactly when it is marked readable, and each refusal is
        // logged with the fixed prefix.
        EXPECT_EQ(KyCoreDrag::fromMimeData(hostile, true, {}).vlPhoto.has_value(), list.readable);
        EXPECT_EQ(log.contains("Cannot read property list VLPhoto drag: "), !list.readable);
    }
}
