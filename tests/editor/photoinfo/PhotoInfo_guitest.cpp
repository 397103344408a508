// The photo inspector plugged into the editor's controller (recording fakes, offscreen platform),
// over a current set of three photos (ids 1, 2, 3) whose pictures are missing (they draw the
// failure picture). Photo 1 is selected unless a test says otherwise.
#include "editor/photoinfo/ColorWell.h"
#include "editor/photoinfo/FloatSlider.h"
#include "editor/photoinfo/PhotoInfoSelection.h"
#include "editor/photoinfo/QtPhotoInfo.h"
#include "library/SuiteNotifications.h"
#include "photo/CorePhoto.h"
#include "photo/PhotoRecord.h"
#include "photo/Utils.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyWindow.h"

#include "support/EditorControllerTest.h"
#include "LargestPhotoRecord.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QScreen>
#include <QToolButton>

#include <algorithm>

using namespace vistrel;

namespace {

// Five passes, so events posted while earlier ones are handled are delivered too.
void processEvents()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

class PhotoInfoTest : public EditorControllerTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, so the bundle path is in place before the controller is
        // built.
        qputenv("VISTREL_BUNDLE", QByteArray(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Editor.app");
        EditorControllerTest::SetUp();
    }
    void TearDown() override
    {
        // The inspector is unplugged before it is freed, so the controller holds no pointer to it;
        // some tests have reset controller_, hence the check.
        if (controller_)
            controller_->setPhotoInfo(nullptr);
        info_.reset();
        EditorControllerTest::TearDown();
    }

    void open(std::vector<Value> photos = {}, bool smart = false)
    {
        // By default three photos, ids 1 to 3; a test may pass its own records.
        if (photos.empty())
            photos = {photo(1, 0.3f), photo(2, 0.5f), photo(3, 0.7f)};
        makeCurrentSet(photos, smart);
        start();
        // The inspector is created only after the editor is started and its fades have finished,
        // then plugged into the controller, and photo 1 is selected last.
        window_.finishFades(); // the editor is up and no longer busy
        info_ = std::make_unique<QtPhotoInfo>(*controller_, window_, defaults());
        controller_->setPhotoInfo(info_.get());
        processEvents();
        select(1);
    }
    void select(long long id)
    {
        // Id 0 asks for no selection at all.
        controller_->coreSurface()->coreElementRequestSelection(id ? photoWithId(id) : nullptr);
        processEvents();
    }
    template <class T> T *control(const char *name)
    {
        // Looks the control up by object name among the panel's children; a missing name records a
        // failure and gives null.
        T *w = info_->panel()->findChild<T *>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    FloatSlider *slider(const char *name) { return control<FloatSlider>(name); }
    // The inspector's part of the controller's state: photoId, enabled, controls and open, as the
    // tests read them.
    Value state() { return controller_->stateDescription()["photoInfo"]; }
    Value record(long long id) { return photoWithId(id)->properties(); }
    int spyPosts() const
    {
        // Counts only spy-update notifications among those the sink has recorded.
        const auto names = sink_.names();
        return int(std::count(names.begin(), names.end(), SuiteNotifications::kSpyUpdate));
    }

    std::unique_ptr<QtPhotoInfo> info_;
};

TEST_F(PhotoInfoTest, WithoutAPhotoOnlyResetWorks)
{
    open();
    select(0);
    const Value s = state();
    EXPECT_EQ(s["photoId"].intValue(), 0);
    // With nothing selected, every enabled entry is false except defaultReset.
    for (const auto &[name, enabled] : s["enabled"].asDict())
        EXPECT_EQ(enabled.boolValue(), name == "defaultReset") << name;
    EXPECT_EQ(s["controls"]["captionText"].stringValue(), "");
    EXPECT_TRUE(info_->selectionElement().showsPlaceholder());

    defaults().setObject(Utils::kPrototypePhoto, record(2));
    // defaultReset removes the stored prototype photo and posts exactly one spy update.
    EXPECT_TRUE(controller_->perform("defaultReset"));
    EXPECT_FALSE(defaults().hasPersistentValue(Utils::kPrototypePhoto));
    EXPECT_EQ(spyPosts(), 1);
}

struct SliderRow {
    const char *control;
    double value;
    // For the dotted form the part after the prefix is looked up in the record's effectProperties
    // dictionary.
    const char *key; // in the record, or "effectProperties.<key>"
    double stored;
};

TEST_F(PhotoInfoTest, EachSliderWritesThePhotoAndTheCanvasFollows)
{
    // Rotation is shown as 360 minus the stored tilt, so 90 on the slider stores 270; a size of 7
    // ends at the slider's end and stores 0.5.
    const SliderRow rows[] = {
        {"generalSize", 0.35, "size", 0.35},
        {"generalRotation", 90, "rotation", 270}, // the slider shows 360 - tilt
        {"generalOpacity", 0.5, "alpha", 0.5},
        {"sourceZoom", 2, "zoom", 2},
        {"frameThickness", 0.2, "frameSize", 0.2},
        {"shadowThickness", 0.8, "shadowThickness", 0.8},
        {"captionPosition", 45, "captionPosition", 45},
        {"captionSize", 0.6, "captionSize", 0.6},
        {"adjustBrightness", 0.3, "effectProperties.brightness", 0.3},
        {"adjustContrast", 1.4, "effectProperties.contrast", 1.4},
        {"adjustSaturation", 0.2, "effectProperties.saturation", 0.2},
        {"adjustEffect", 0.9, "effectProperties.effectiveness", 0.9},
        {"generalSize", 7, "size", 0.5}, // beyond the control: its end, within the record's range
    };
    open();
    const std::shared_ptr<KyCoreSurface> canvas = controller_->coreSurface();
    const Value other = record(2);
    for (const SliderRow &row : rows) {
        SCOPED_TRACE(row.control);
        // Displaying first clears needsDisplay, so the check after the slider shows that the
        // slider itself marked the canvas.
        canvas->display();
        ASSERT_FALSE(canvas->needsDisplay());
        slider(row.control)->setDoubleValue(row.value);
        const std::string key = row.key;
        const Value r = record(1);
        // rfind from position 0 tests for the prefix; 17 is the length of "effectProperties.".
        const Value v = key.rfind("effectProperties.", 0) == 0 ? r["effectProperties"][key.substr(17)] : r[key];
        EXPECT_NEAR(v.doubleValue(), row.stored, 2e-3);
        EXPECT_TRUE(canvas->needsDisplay());
    }
    // Photo 2 is compared with its record from before any slider moved.
    EXPECT_EQ(record(2), other) << "the other photos stay as they were";
}

TEST_F(PhotoInfoTest, ControlsFollowTheSelection)
{
    Value second = photo(2, 0.5f);
    second.set("rotation", Value(30.0f));
    second.set("size", Value(0.4f));
    second.set("frameSize", Value(0.0f));
    second.set("captionOnImage", Value(true));
    second.set("caption", Value("Second"));
    second.set("ratio", Value(3.0f));
    // Photo 2 is set so that each of its values shows differently from photo 1's in the controls.
    open({photo(1, 0.3f), second});
    EXPECT_EQ(state()["controls"]["captionText"].stringValue(), "Photo 1");
    // Photo 1 keeps its caption off the image, so the caption position is disabled.
    EXPECT_FALSE(state()["enabled"]["captionPosition"].boolValue());

    select(2);
    const Value s = state();
    EXPECT_EQ(s["photoId"].intValue(), 2);
    // A tilt of 30 is shown as 360 - 30 = 330.
    EXPECT_NEAR(s["controls"]["generalRotation"].doubleValue(), 330, 0.5);
    EXPECT_NEAR(s["controls"]["generalSize"].doubleValue(), 0.4, 2e-3);
    // A frame size of 0 shows the frame as off and disables its thickness slider.
    EXPECT_FALSE(s["controls"]["frameEnabled"].boolValue());
    EXPECT_FALSE(s["enabled"]["frameThickness"].boolValue());
    EXPECT_TRUE(s["enabled"]["captionPosition"].boolValue());
    EXPECT_EQ(s["controls"]["captionText"].stringValue(), "Second");
    // Shape code 3 is shown by name.
    EXPECT_EQ(s["controls"]["generalShape"].stringValue(), "Portrait 2:3");
    EXPECT_EQ(info_->selectionElement().photo(), photoWithId(2));
}

TEST_F(PhotoInfoTest, FrameAndShadowCheckboxes)
{
    open();
    auto *frame = control<QCheckBox>("frameEnabled");
    auto *shadow = control<QCheckBox>("shadowEnabled");
    const Value shadowColour = record(1)["shadowColor"];

    // The default frame is 0.1; unchecking writes 0 and checking again brings back 0.1.
    frame->click(); // default frame 0.1: off
    EXPECT_FLOAT_EQ(record(1)["frameSize"].floatValue(), 0);
    EXPECT_FALSE(slider("frameThickness")->isEnabled());
    frame->click();
    EXPECT_FLOAT_EQ(record(1)["frameSize"].floatValue(), 0.1f);
    EXPECT_TRUE(slider("frameThickness")->isEnabled());

    shadow->click();
    EXPECT_FLOAT_EQ(record(1)["shadowThickness"].floatValue(), 0);
    EXPECT_FALSE(slider("shadowThickness")->isEnabled());
    // Checking the shadow again gives a thickness of 0.5 and leaves the shadow colour as it was.
    shadow->click();
    EXPECT_FLOAT_EQ(record(1)["shadowThickness"].floatValue(), 0.5f);
    EXPECT_EQ(record(1)["shadowColor"], shadowColour);

    // Choosing a colour changes only the colour, not the thickness.
    control<ColorWell>("shadowColor")->chooseColor(QColor(255, 0, 0));
    EXPECT_EQ(photoWithId(1)->shadowColor(), (KyColor{1, 0, 0, 1}));
    EXPECT_FLOAT_EQ(record(1)["shadowThickness"].floatValue(), 0.5f);
}

TEST_F(PhotoInfoTest, CaptionControls)
{
    open();
    auto *text = control<QPlainTextEdit>("captionText");
    // Spaces and the line break are trimmed in the record but not in the field.
    text->setPlainText("  Holiday \n");
    EXPECT_EQ(record(1)["caption"].stringValue(), "Holiday");
    // A text pasted at any length is cut to the longest caption a photo may hold, in the field too
    // once the paste has ended, and a note says so; typing on at the end changes nothing. An undo
    // brings back the text from before the paste.
    auto *note = control<QLabel>("captionCutNote");
    EXPECT_FALSE(note->isVisibleTo(note->parentWidget()));
    const std::string cut = PhotoRecord::boundedCaption(longCaption());
    QGuiApplication::clipboard()->setText(QString::fromStdString(longCaption()));
    text->selectAll();
    // The record is cut at once; the field shows the cut text only after events are processed.
    text->paste();
    EXPECT_EQ(record(1)["caption"].stringValue(), cut);
    processEvents();
    EXPECT_EQ(text->toPlainText().toStdString(), cut);
    EXPECT_TRUE(note->isVisibleTo(note->parentWidget()));
    // The field is already at the longest caption, so typing on changes neither record nor field.
    text->insertPlainText("more");
    processEvents();
    EXPECT_EQ(record(1)["caption"].stringValue(), cut);
    EXPECT_EQ(text->toPlainText().toStdString(), cut);
    // One undo brings back the field's text from before the paste, the trimmed record text and a
    // hidden note.
    text->undo();
    EXPECT_EQ(text->toPlainText(), QString("  Holiday \n"));
    EXPECT_EQ(record(1)["caption"].stringValue(), "Holiday");
    EXPECT_FALSE(note->isVisibleTo(note->parentWidget()));
    text->setPlainText("Holiday");

    control<ColorWell>("captionColor")->chooseColor(QColor(0, 0, 255));
    EXPECT_EQ(photoWithId(1)->fontColor(), (KyColor{0, 0, 1, 1}));
    // The caption colour goes to the photo only; the text field keeps black text.
    EXPECT_EQ(text->palette().color(QPalette::Text), QColor(Qt::black));

    control<QCheckBox>("captionOnImage")->click();
    EXPECT_TRUE(record(1)["captionOnImage"].boolValue());
    EXPECT_TRUE(slider("captionPosition")->isEnabled());
    control<QCheckBox>("caption3d")->click();
    EXPECT_TRUE(record(1)["caption3d"].boolValue());

    // The record's font comes first when the image engine has no such family.
    Value odd = record(2);
    odd.set("fontName", Value("No Such Family"));
    // The record's font is changed through the photo before photo 2 is selected, so the menu is
    // built from it.
    photoWithId(2)->updateWithProperties(odd);
    select(2);
    auto *fonts = control<QComboBox>("captionFont");
    EXPECT_EQ(fonts->itemText(0), "No Such Family");
    EXPECT_EQ(fonts->currentIndex(), 0);
    fonts->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which only user choices send, so the signal is
    // emitted by hand to make the inspector write the font.
    emit fonts->activated(1);
    EXPECT_EQ(QString::fromStdString(record(2)["fontName"].stringValue()), fonts->itemText(1));
    select(1);
    // Selecting photo 1 takes the unknown family out of the menu again.
    EXPECT_NE(fonts->itemText(0), "No Such Family") << "the stand-in item goes with the photo";
}

TEST_F(PhotoInfoTest, EffectMenuAndColourRevert)
{
    open();
    auto *menu = control<QComboBox>("effectEffect");
    // Twelve items with None first; from index 1 on, each item sorts after the one before,
    // ignoring case.
    ASSERT_EQ(menu->count(), 12);
    EXPECT_EQ(menu->itemText(0), "None");
    for (int i = 2; i < menu->count(); ++i)
        EXPECT_LE(menu->itemText(i - 1).compare(menu->itemText(i), Qt::CaseInsensitive), 0);

    // The strength set here must survive every effect change below.
    slider("adjustEffect")->setDoubleValue(0.8);
    slider("adjustBrightness")->setDoubleValue(0.4);
    struct Row {
        const char *effect;
        bool strengthEnabled;
    };
    for (const Row &row : {Row{"sepia", false}, Row{"comic", true}, Row{"invert", false}, Row{"twirl", true},
                           Row{"none", false}}) {
        SCOPED_TRACE(row.effect);
        // Effects are found by the code kept under Qt::UserRole + 1, not by their shown names.
        const int index = menu->findData(QString(row.effect), Qt::UserRole + 1);
        ASSERT_GE(index, 0);
        emit menu->activated(index);
        const Value effects = record(1)["effectProperties"];
        EXPECT_EQ(effects["effect"].stringValue(), row.effect);
        EXPECT_NEAR(effects["effectiveness"].doubleValue(), 0.8, 2e-3);
        // Among these rows only comic and twirl enable the strength slider.
        EXPECT_EQ(slider("adjustEffect")->isEnabled(), row.strengthEnabled);
    }

    emit menu->activated(menu->findData(QString("mosaic"), Qt::UserRole + 1));
    slider("adjustContrast")->setDoubleValue(1.5);
    slider("adjustSaturation")->setDoubleValue(0.5);
    // Revert sets brightness 0, contrast 1 and saturation 1 but keeps the effect and its strength.
    control<QPushButton>("revertColorAdjust")->click();
    const Value effects = record(1)["effectProperties"];
    EXPECT_FLOAT_EQ(effects["brightness"].floatValue(), 0);
    EXPECT_FLOAT_EQ(effects["contrast"].floatValue(), 1);
    EXPECT_FLOAT_EQ(effects["saturation"].floatValue(), 1);
    EXPECT_EQ(effects["effect"].stringValue(), "mosaic");
    EXPECT_NEAR(effects["effectiveness"].doubleValue(), 0.8, 2e-3);
}

TEST_F(PhotoInfoTest, PhotoWithoutColourAdjustmentsGetsNeutralOnes)
{
    Value bare = photo(1);
    // The record's effects hold only an effect name, with no colour adjustments.
    Value effects = Value::dictionary({{"effect", Value("comic")}});
    bare.set("effectProperties", effects);
    open({bare});
    const Value stored = record(1)["effectProperties"];
    // The whole dictionary becomes the defaults, so not even the comic effect is kept.
    EXPECT_EQ(stored, PhotoRecord::defaultEffectProperties());
}

TEST_F(PhotoInfoTest, RotateSourceAndSmartSets)
{
    open();
    auto *rotate = control<QPushButton>("rotateSource");
    // Each click turns the source by another 90 degrees, wrapping from 270 back to 0.
    for (float expected : {90.0f, 180.0f, 270.0f, 0.0f}) {
        rotate->click();
        EXPECT_FLOAT_EQ(record(1)["sourceRotate"].floatValue(), expected);
    }
    // Turning the source keeps the same photo in the preview.
    EXPECT_EQ(info_->selectionElement().photo(), photoWithId(1));

    // Dropped in the same order as TearDown (unplug, inspector, controller) before a new editor
    // opens on a smart set.
    controller_->setPhotoInfo(nullptr);
    info_.reset();
    controller_.reset();
    open({photo(1), photo(2)}, true);
    const Value enabled = state()["enabled"];
    // In a smart set the source zoom, caption text, source rotation, photo change and preview are
    // disabled, while the style controls listed next stay enabled.
    for (const char *off : {"sourceZoom", "captionText", "rotateSource", "changePhoto", "selectionElementSurface"})
        EXPECT_FALSE(enabled[off].boolValue()) << off;
    for (const char *on : {"generalSize", "generalShape", "frameEnabled", "shadowThickness", "captionFont",
                           "adjustBrightness", "applyAllEffect"})
        EXPECT_TRUE(enabled[on].boolValue()) << on;
}

// Each group of apply-to-all and the keys it copies; every other key of the other photos stays.
TEST_F(PhotoInfoTest, ApplyToAllCopiesExactlyItsGroup)
{
    struct Row {
        const char *button;
        std::vector<std::string> keys;
    };
    const Row rows[] = {
        {"applyAllSize", {"size"}},
        {"applyAllShape", {"ratio"}},
        {"applyAllFrame", {"frameSize", "frameColor"}},
        {"applyAllShadow", {"shadowColor", "shadowThickness"}},
        {"applyAllCaption",
         {"fontName", "fontColor", "showCaption", "caption3d", "captionShadow", "captionOnImage", "captionPosition",
          "captionSize"}},
        {"applyAllEffect", {"effectProperties"}},
    };
    // Photo 1 differs from the defaults in every key of every group; its caption belongs to no
    // group and must never be copied.
    Value styled = photo(1);
    styled.set("size", Value(0.33f));
    styled.set("ratio", Value(2.0f));
    styled.set("frameSize", Value(0.3f));
    styled.set("frameColor", ColorCodec::toValue(KyColor{0, 1, 0, 1}));
    styled.set("shadowColor", ColorCodec::toValue(KyColor{0, 0, 1, 1}));
    styled.set("shadowThickness", Value(0.9f));
    styled.set("fontName", Value("DejaVu Serif"));
    styled.set("fontColor", ColorCodec::toValue(KyColor{1, 0, 0, 1}));
    styled.set("showCaption", Value(false));
    styled.set("caption3d", Value(true));
    styled.set("captionShadow", Value(true));
    styled.set("captionOnImage", Value(true));
    styled.set("captionPosition", Value(120.0f));
    styled.set("captionSize", Value(0.7f));
    styled.set("caption", Value("Only mine"));
    styled.set("effectProperties", Value::dictionary({{"brightness", Value(0.2f)}, {"contrast", Value(1.3f)},
                                                      {"saturation", Value(0.4f)}, {"effect", Value("hue")},
                                                      {"effectiveness", Value(0.6f)}}));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.button);
        // Each row opens a new editor, so no copy from an earlier row reaches this one.
        if (controller_) {
            controller_->setPhotoInfo(nullptr);
            info_.reset();
            controller_.reset();
        }
        open({styled, photo(2), photo(3)});
        const Value mine = record(1);
        const Value before2 = record(2), before3 = record(3);
        // Cleared after opening, so only the notifications sent by this button are counted.
        sink_.posts.clear();
        ASSERT_TRUE(controller_->perform(row.button));
        for (auto [id, before] : {std::pair{2, before2}, std::pair{3, before3}}) {
            const Value after = record(id);
            for (const auto &[key, value] : after.asDict()) {
                const bool inGroup = std::find(row.keys.begin(), row.keys.end(), key) != row.keys.end();
                // Keys of the group must equal photo 1's, every other key must equal the photo's
                // own value from before.
                EXPECT_EQ(value, inGroup ? mine[key] : before[key]) << "photo " << id << " key " << key;
            }
        }
        const auto names = sink_.names();
        EXPECT_EQ(std::count(names.begin(), names.end(), SuiteNotifications::kPhotoUpdated), 0)
            << "no single updates during the batch";
    }

    // The copies are the others' own: editing the selected photo's effects leaves them alone.
    slider("adjustBrightness")->setDoubleValue(-0.5);
    EXPECT_NEAR(record(2)["effectProperties"]["brightness"].doubleValue(), 0.2, 1e-6);
}

TEST_F(PhotoInfoTest, StyleButtonsWriteThePrototypesNewPhotosTake)
{
    Value styled = photo(1);
    styled.set("frameSize", Value(0.25f));
    styled.set("fontName", Value("DejaVu Serif"));
    open({styled, photo(2)});
    struct Row {
        const char *button;
        std::string_view key;
        int spyPosts;
    };
    // Each button writes photo 1's record under its own prototype key; only the spy style posts a
    // spy update.
    for (const Row &row : {Row{"defaultPhotoStyle", Utils::kPrototypePhoto, 0},
                           Row{"defaultSnapshotStyle", Utils::kPrototypeSnapshot, 0},
                           Row{"defaultSpyStyle", Utils::kPrototypeSpy, 1}}) {
        SCOPED_TRACE(row.button);
        sink_.posts.clear();
        ASSERT_TRUE(controller_->perform(row.button));
        EXPECT_EQ(defaults().objectForKey(row.key), record(1));
        EXPECT_EQ(spyPosts(), row.spyPosts);

        Value fresh = photo(9);
        // A new photo 9 takes the prototype's frame and font but keeps its own caption.
        Utils::applyPrototypeToProperties(row.key, fresh);
        EXPECT_FLOAT_EQ(fresh["frameSize"].floatValue(), 0.25f);
        EXPECT_EQ(fresh["fontName"].stringValue(), "DejaVu Serif");
        EXPECT_EQ(fresh["caption"].stringValue(), "Photo 9") << "the caption is the photo's own";
    }
}

TEST_F(PhotoInfoTest, PanelPlacementAndSections)
{
    open();
    KyWindow *panel = info_->panel();
    processEvents();
    EXPECT_GT(panel->height(), 100);
    // Sections closed, so that the panel is short enough for its usual place on the test screen.
    for (const char *section : {"frameButton", "shadowButton", "captionButton", "sourceButton"})
        control<QToolButton>(section)->setChecked(false);
    processEvents();
    const int height = panel->height();
    const QRect screen = panel->screen()->availableGeometry();
    ASSERT_LT(height, screen.height() / 2);

    // The editor's frame, and the expected position below, are in screen coordinates, converted
    // with qtRectFromScreenRect.
    window_.frame = KyRect(600, 200, 640, 400);
    info_->show();
    processEvents();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(state()["open"].boolValue());
    EXPECT_TRUE(info_->isPanelVisible());
    // The panel's opacity follows the alpha set here.
    info_->setPanelAlpha(0.25f); // the canvas auto-hide fades the panel with the window
    EXPECT_NEAR(panel->windowOpacity(), 0.25, 0.01);
    info_->setPanelAlpha(1.0f);
    // First placement: 20 points left of the editor and centred on its height, at x = 600 - width
    // - 20 and y = 200 + (400 - height) / 2.
    const QRect expected = KyWindow::qtRectFromScreenRect(
        KyRect(600 - float(panel->width()) - 20, 200 + (400 - float(height)) / 2, float(panel->width()), float(height)));
    EXPECT_EQ(panel->pos(), expected.topLeft());

    // The first time, beside the editor on its screen: at the screen's left edge the panel goes to
    // the editor's right instead of under it, beyond the drawer when that is open; beside an editor
    // reaching below the screen it is lifted onto the screen.
    struct Case {
        KyRect editor;
        KyRect drawer;
        QPoint expected;
    };
    // Once shown, the panel's frame (title bar and border) is known.
    const int bottom = screen.bottom() + 1 - panel->frameGeometry().height();
    const QRect nearEdge = KyWindow::qtRectFromScreenRect(KyRect(10, 200, 200, 400));
    // There must be room to the right of an editor at the left edge, past a 220-wide drawer and
    // the panel itself.
    ASSERT_LE(nearEdge.right() + 21 + 220 + panel->width(), screen.right());
    const bool drawerOpen = window_.drawer;
    for (const Case &c : {Case{KyRect(10, 200, 200, 400), KyRect(), QPoint(nearEdge.right() + 1 + 20, expected.y())},
                          Case{KyRect(10, 200, 200, 400), KyRect(210, 200, 220, 400),
                               QPoint(nearEdge.right() + 1 + 220 + 20, expected.y())},
                          Case{KyRect(600, -300, 640, 400), KyRect(), QPoint(expected.x(), bottom)}}) {
        info_->closePanel();
        // Without a saved position each show counts as the first.
        defaults().removeObjectForKey("photoInfoPanelPosition");
        window_.frame = c.editor;
        window_.drawer = c.drawer.width() > 0;
        window_.drawerRect = c.drawer;
        info_->show();
        processEvents();
        EXPECT_EQ(panel->pos(), c.expected) << c.editor.x() << "," << c.editor.y();
    }
    // The editor's drawer state is put back after the cases.
    window_.drawer = drawerOpen;

    // Then where the user left it, wherever the editor is; a place the screens no longer show is
    // brought onto the editor's screen.
    panel->move(300, 250);
    // Moving the panel is remembered, and the position wins over the editor's new place at the
    // next show.
    processEvents();
    info_->closePanel();
    window_.frame = KyRect(900, 100, 640, 400);
    info_->show();
    processEvents();
    EXPECT_EQ(panel->pos(), QPoint(300, 250));
    info_->closePanel();
    // A saved position no screen shows is moved onto the editor's screen.
    defaults().setObject("photoInfoPanelPosition", Value::array({Value(-9000), Value(-9000)}));
    info_->show();
    processEvents();
    EXPECT_TRUE(screen.contains(panel->pos())) << panel->pos().x() << "," << panel->pos().y();
    for (const char *section : {"frameButton", "shadowButton", "captionButton", "sourceButton"})
        control<QToolButton>(section)->setChecked(true);
    processEvents();

    // Show on a visible panel only raises it, so the position is kept.
    panel->move(10, 10); // shown already: only brought to the front, not placed again
    info_->show();
    EXPECT_EQ(panel->pos(), QPoint(10, 10));

    // Every section open: taller than the screen, so the panel stops at the screen and scrolls.
    for (const char *section : {"effectButton", "optionsButton"})
        control<QToolButton>(section)->setChecked(true);
    processEvents();
    const int available = panel->screen()->availableGeometry().height();
    EXPECT_LT(panel->height(), available);
    // With every section open the panel stays below the screen's height while its content is
    // taller, so it scrolls.
    EXPECT_GT(panel->findChild<QWidget *>("documentView")->height(), panel->height());

    // With few sections open the panel shows them all and follows each one closed.
    for (const char *section : {"sourceButton", "effectButton", "optionsButton", "frameButton"})
        control<QToolButton>(section)->setChecked(false);
    processEvents();
    const int shortHeight = panel->height();
    ASSERT_LT(shortHeight, available - 100);
    auto *captionView = panel->findChild<QWidget *>("captionView");
    const int captionHeight = captionView->height();
    control<QToolButton>("captionButton")->click();
    processEvents();
    EXPECT_FALSE(captionView->isVisible());
    // Closing the caption section shrinks the panel by exactly its height; the panel never goes
    // below 100.
    EXPECT_EQ(panel->height(), shortHeight - captionHeight);
    EXPECT_EQ(panel->minimumHeight(), 100);
}

// Scrolling the panel with the wheel over a slider or a pop-up scrolls the panel and changes nothing.
TEST_F(PhotoInfoTest, WheelScrollsThePanelNotTheControls)
{
    open();
    // Opening these sections makes the panel long enough for the scroll bar to move.
    for (const char *section : {"effectButton", "optionsButton"})
        control<QToolButton>(section)->setChecked(true);
    info_->show();
    processEvents();
    auto *scrollBar = info_->panel()->findChild<QScrollArea *>()->verticalScrollBar();
    ASSERT_GT(scrollBar->maximum(), 0);
    const Value before = record(1);
    const double size = slider("generalSize")->doubleValue();
    const QString font = control<QComboBox>("captionFont")->currentText();
    for (QWidget *w : std::initializer_list<QWidget *>{slider("generalSize"), control<QComboBox>("captionFont")}) {
        // A delta of -120 is one notch of the wheel down.
        QWheelEvent wheel(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
    }
    processEvents();
    EXPECT_GT(scrollBar->value(), 0);
    EXPECT_DOUBLE_EQ(slider("generalSize")->doubleValue(), size);
    EXPECT_EQ(control<QComboBox>("captionFont")->currentText(), font);
    // The wheel scrolled the panel but neither the slider, nor the font menu, nor the record
    // changed.
    EXPECT_EQ(record(1), before);
}

// The colour dialog opens as a child of the well: it keeps the normal look whatever the well shows.
TEST(ColorWellTest, ColourDialogKeepsTheNormalLook)
{
    ColorWell well;
    well.setColor(Qt::black);
    QColorDialog dialog(&well);
    // The dialog is made a window of its own while still a child of the well.
    dialog.setWindowFlag(Qt::Dialog);
    dialog.resize(500, 400);
    const QImage picture = dialog.grab().toImage();
    // Near the dialog's bottom the colour is not the well's black, while the well's middle is.
    EXPECT_NE(QColor(picture.pixel(picture.width() / 2, picture.height() - 4)), QColor(Qt::black));
    EXPECT_EQ(well.grab().toImage().pixelColor(well.width() / 2, well.height() / 2), QColor(Qt::black));
}

} // namespace
