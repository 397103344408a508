/*
 * Drives the photo inspector: a tool window, built from a designer layout, whose collapsible
 * sections are stacked in a scroll view, with a PhotoInfoSelection preview on a surface of its own
 * in the source section. Data flows both ways through the selected photo, held weakly.
 * readUpdatedPhotoSettings copies the record into the controls with `reading` set, so the signals
 * those setters emit write nothing back. Each control signal goes through settingUpdated, or one
 * of the single actions, into the record; the preview is handed the photo again after changes that
 * move its geometry. The panel is only ever hidden, never closed, and its position is kept in the
 * user defaults.
 */
#include "editor/photoinfo/QtPhotoInfo.h"

#include "editor/photoinfo/ColorWell.h"
#include "editor/canvas/EditorNotifier.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/EditorWindow.h"
#include "editor/photoinfo/FloatSlider.h"
#include "editor/PanelPlacement.h"
#include "editor/photoinfo/PhotoInfoSelection.h"
#include "library/PhotoSet.h"
#include "photo/CorePhoto.h"
#include "photo/PhotoRecord.h"
#include "photo/Utils.h"
#include "platform/base/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/image/TextRenderer.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreSurfaceView.h"
#include "toolbox/KyWindow.h"

#include "ui_PhotoInfo.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vistrel {

namespace {

using R = PhotoRecord;

// Item data roles of the effect pop-up: the numeric tag, where 0 marks the entry without an
// effect, and the name the record stores under R::kEffect.
constexpr int kEffectTagRole = Qt::UserRole;
constexpr int kEffectNameRole = Qt::UserRole + 1;
constexpr int kPreviewLayer = 0;
// Tick marks of the zoom slider, whose maximum awakeFromNib sets to 3.0.
constexpr int kZoomTickMarks = 4;
// Room kept for the panel's title bar when it is fitted to the screen's height.
constexpr int kTitleAllowance = 40;
// The panel's top-left corner where the user last left it, [x, y] in global Qt coordinates.
constexpr const char *kPositionKey = "photoInfoPanelPosition";

// Uses the view's explicit size, so the view need not end in a terminating zero.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A colour the record lacks shows as opaque black; each component is pinned to 0..1 before it
// reaches QColor, so 1.2 becomes 1 and -0.1 becomes 0.
QColor toQColor(const std::optional<KyColor> &c)
{
    if (!c)
        return Qt::black;
    return QColor::fromRgbF(std::clamp(c->r, 0.0f, 1.0f), std::clamp(c->g, 0.0f, 1.0f), std::clamp(c->b, 0.0f, 1.0f),
                            std::clamp(c->a, 0.0f, 1.0f));
}

// The reverse conversion needs no clamping: QColor's F accessors already return values in 0..1.
KyColor toKyColor(const QColor &c) { return KyColor{float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF())}; }

// No current set counts as not smart. A smart set locks the source controls, the caption text and
// preview dragging (see readUpdatedPhotoSettings).
bool currentSetIsSmart()
{
    std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    return set && set->smart();
}

} // namespace

// State of the inspector; the references outlive it, and the Qt views belong to the panel.
struct QtPhotoInfo::Private {
    Private(EditorViewController &c, EditorWindow &w, UserDefaults &u) : controller(c), window(w), defaults(u) {}

    EditorViewController &controller;
    EditorWindow &window;
    UserDefaults &defaults;

    // Ui::setupUi fills this widget. The header and section views are moved out of it onto
    // documentView, and the scroll view becomes the panel's central widget.
    QWidget layout; // what the layout file builds; its views move into the panel
    Ui::PhotoInfoLayout ui;
    KyWindow *panel = nullptr; // owned (deleted in the destructor)
    // Sits inside the scroll view; delayedLayoutPanel stacks the header and sections on it and
    // sizes it to their total height.
    QWidget *documentView = nullptr;
    std::shared_ptr<KyCoreSurface> previewSurface;
    // Child of sourceView, in the place of the layout's placeholder widget.
    KyCoreSurfaceView *previewView = nullptr;
    std::shared_ptr<PhotoInfoSelection> selectionElement;
    // Not retained: the controller clears it before the photo goes away.
    std::weak_ptr<CorePhoto> selectedPhoto;
    bool reading = false; // controls are being set from the photo: their signals write nothing
    int missingFontIndex = -1; // the font pop-up's item for a record font the engine lacks
    // Beside "Show caption": says that the field's last edit was cut to the longest caption; gone
    // at the next edit or photo.
    QLabel *captionCutNote = nullptr;

    // One collapsible section: its checkable tool button opens it, its header always shows, and
    // its content shows only while the button is checked.
    struct Section {
        QToolButton *button;
        QWidget *header;
        QWidget *content;
    };
    // The order here is the top-to-bottom stacking order delayedLayoutPanel uses.
    std::vector<Section> sections() const
    {
        return {{ui.frameButton, ui.frameHeaderView, ui.frameView},
                {ui.shadowButton, ui.shadowHeaderView, ui.shadowView},
                {ui.captionButton, ui.captionHeaderView, ui.captionView},
                {ui.sourceButton, ui.sourceHeaderView, ui.sourceView},
                {ui.effectButton, ui.effectHeaderView, ui.effectView},
                {ui.optionsButton, ui.optionsHeaderView, ui.optionsView}};
    }
    // settingUpdated sends a click from any of these to applyToAll.
    std::vector<QPushButton *> applyAllButtons() const
    {
        return {ui.applyAllSize, ui.applyAllShape, ui.applyAllFrame, ui.applyAllShadow, ui.applyAllCaption,
                ui.applyAllEffect};
    }
    // Each is connected on valueChanged, enabled only with a photo, has its wheel events
    // redirected and is reported by stateDescription.
    std::vector<FloatSlider *> sliders() const
    {
        return {ui.generalSize,     ui.generalRotation,  ui.generalOpacity, ui.sourceZoom,     ui.frameThickness,
                ui.shadowThickness, ui.captionPosition,  ui.captionSize,    ui.adjustBrightness, ui.adjustContrast,
                ui.adjustSaturation, ui.adjustEffect};
    }
    std::vector<QCheckBox *> checkBoxes() const
    {
        return {ui.frameEnabled, ui.shadowEnabled, ui.captionEnabled, ui.caption3d, ui.captionShadow, ui.captionOnImage};
    }
    std::vector<ColorWell *> colorWells() const { return {ui.frameColor, ui.shadowColor, ui.captionColor}; }
    // The effect pop-up goes to effectUpdated; the other two go through settingUpdated.
    std::vector<QComboBox *> popUps() const { return {ui.generalShape, ui.captionFont, ui.effectEffect}; }
    // Clicks go to defaultSetting rather than settingUpdated.
    std::vector<QPushButton *> styleButtons() const
    {
        return {ui.defaultPhotoStyle, ui.defaultSnapshotStyle, ui.defaultSpyStyle, ui.defaultReset};
    }
};

// The order matters: the panel must exist before awakeFromNib, which reads its pixel ratio and
// lays it out, and the controls are connected only after their initial values are set.
QtPhotoInfo::QtPhotoInfo(EditorViewController &controller, EditorWindow &window, UserDefaults &defaults)
    : d(std::make_unique<Private>(controller, window, defaults))
{
    d->ui.setupUi(&d->layout);
    // The style's scroll-bar width is added, so the vertical bar, shown as needed, takes no width
    // from the sections.
    const int width = d->ui.headerView->width() + d->ui.contentView->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    d->panel = new KyWindow(KyRect(0, 0, float(width), 400),
                            KyWindow::TitledWindowMask | KyWindow::ClosableWindowMask | KyWindow::ResizableWindowMask);
    d->panel->setWindowFlag(Qt::Tool);
    d->panel->setWindowTitle(qs(Localization::localizedString("Photo Info", "photoinfo")));
    // Hiding or closing this tool panel does not count toward quitting the application.
    d->panel->setAttribute(Qt::WA_QuitOnClose, false);
    d->panel->setCentralWidget(d->ui.contentView); // the panel owns the scroll view from now on
    // The filter catches the close button and records moves of the panel; see eventFilter.
    d->panel->installEventFilter(this);
    awakeFromNib();
    // The wheel scrolls the panel, also over a slider or a pop-up: passing over one while scrolling
    // must not change the photo.
    for (FloatSlider *s : d->sliders())
        s->installEventFilter(this);
    for (QComboBox *c : d->popUps())
        c->installEventFilter(this);
    connectControls();
    registerActions();
}

// Each action registered by registerActions is cleared under the same name, so the controller
// cannot click a button deleted just below. The names must match that list.
QtPhotoInfo::~QtPhotoInfo()
{
    for (const char *name : {"applyAllSize", "applyAllShape", "applyAllFrame", "applyAllShadow", "applyAllCaption",
                             "applyAllEffect", "defaultPhotoStyle", "defaultSnapshotStyle", "defaultSpyStyle",
                             "defaultReset"})
        d->controller.registerAction(name, nullptr);
    // The preview surface is told to end before the panel, and with it the preview view, is
    // deleted.
    if (d->previewSurface)
        d->previewSurface->prepareEnd();
    delete d->panel; // the scroll view, the document view and every section with it
}

void QtPhotoInfo::awakeFromNib()
{
    Ui::PhotoInfoLayout &ui = d->ui;
    fillEffectMenu();

    // The preview: a surface of its own in the source section, in place of the layout's placeholder.
    const QRect place = ui.selectionElementSurface->geometry();
    d->previewSurface =
        std::make_shared<KyCoreSurface>(KyRect(0, 0, float(place.width()), float(place.height())));
    // The surface renders at high resolution only when the defaults allow it and the panel's pixel
    // ratio is above 1.
    d->previewSurface->setRetina(d->defaults.boolForKey("RetinaSupport") && d->panel->devicePixelRatioF() > 1.0);
    d->previewView = new KyCoreSurfaceView(d->previewSurface, ui.sourceView);
    d->previewView->setObjectName(QStringLiteral("selectionElementSurface"));
    d->previewView->setGeometry(place);
    // The placeholder is deleted and the ui pointer now names the preview view.
    delete ui.selectionElementSurface;
    ui.selectionElementSurface = d->previewView;
    d->selectionElement = std::make_shared<PhotoInfoSelection>(d->previewSurface);
    d->previewSurface->addCoreElementOnLayer(d->selectionElement, kPreviewLayer);

    // The document view the sections are stacked in.
    d->documentView = new QWidget;
    d->documentView->setObjectName(QStringLiteral("documentView"));
    // A starting size only; delayedLayoutPanel gives it the height of the stacked sections.
    d->documentView->resize(10, 10);
    ui.contentView->setWidget(d->documentView);
    ui.contentView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The panel's width is fixed to the sections' width, so there is never anything to scroll
    // sideways.
    ui.contentView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the document view paints its own background.
    ui.contentView->viewport()->setAutoFillBackground(false);
    d->documentView->setAutoFillBackground(false);
    // Views are reparented here; their positions are set by delayedLayoutPanel.
    ui.headerView->setParent(d->documentView);
    for (const Private::Section &s : d->sections()) {
        s.header->setParent(d->documentView);
        s.content->setParent(d->documentView);
    }

    d->panel->setIsPanel(true);
    fillFontMenu();

    // The localization key doubles as the tooltip text.
    auto tip = [](QWidget *w, const char *key) { w->setToolTip(qs(Localization::localizedString(key, "photoinfo"))); };
    tip(ui.rotateSource, "Rotate the photo counterclockwise");
    tip(ui.applyAllSize, "Apply photo size to whole photoset");
    tip(ui.applyAllShape, "Apply photo shape to whole photoset");
    tip(ui.applyAllFrame, "Apply frame settings to whole photoset");
    tip(ui.applyAllShadow, "Apply shadow settings to whole photoset");
    tip(ui.applyAllCaption, "Apply caption settings to whole photoset");
    tip(ui.applyAllEffect, "Apply effect settings to whole photoset");

    // Shown by cutCaptionField; hidden by the next caption edit and by setSelectedPhoto.
    d->captionCutNote = new QLabel(ui.captionView);
    d->captionCutNote->setObjectName(QStringLiteral("captionCutNote"));
    d->captionCutNote->setText(qs(Localization::localizedString("Cut to 16 KB", "photoinfo")));
    d->captionCutNote->setToolTip(
        qs(Localization::localizedString("The text was cut to the 16 KB a caption holds", "photoinfo")));
    QFont small = d->captionCutNote->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    d->captionCutNote->setFont(small);
    d->captionCutNote->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Between the check box and the colour well.
    const QRect box = ui.captionEnabled->geometry();
    // Spans from one pixel right of the check box to five short of the colour well. With the box's
    // right edge at 100 and the well's left at 200, the note covers x 101 to 195.
    d->captionCutNote->setGeometry(box.right() + 1, box.y(), ui.captionColor->geometry().left() - box.right() - 5,
                                   box.height());
    d->captionCutNote->hide();

    // Fills the controls from the selected photo, if there is one, and disables them when there is
    // not.
    readUpdatedPhotoSettings();
    ui.sourceZoom->setMaximumValue(3.0);
    ui.sourceZoom->setNumberOfTickMarks(kZoomTickMarks);
    // The layout runs later, through the queued call in layoutPanel.
    layoutPanel(this);
}

void QtPhotoInfo::connectControls()
{
    // valueChanged also fires on setDoubleValue, and colorChanged and textChanged fire on their
    // setters too, so these reach settingUpdated during readUpdatedPhotoSettings, where `reading`
    // stops them.
    for (FloatSlider *s : d->sliders())
        connect(s, &QSlider::valueChanged, this, [this, s] { settingUpdated(s); });
    // clicked fires on user clicks and click(), not on setChecked, so reading the photo does not
    // trigger it.
    for (QCheckBox *c : d->checkBoxes())
        connect(c, &QCheckBox::clicked, this, [this, c] { settingUpdated(c); });
    for (ColorWell *w : d->colorWells())
        connect(w, &ColorWell::colorChanged, this, [this, w] { settingUpdated(w); });
    // activated fires only on a choice in the pop-up, never on setCurrentIndex.
    connect(d->ui.generalShape, &QComboBox::activated, this, [this] { settingUpdated(d->ui.generalShape); });
    connect(d->ui.captionFont, &QComboBox::activated, this, [this] { settingUpdated(d->ui.captionFont); });
    connect(d->ui.effectEffect, &QComboBox::activated, this, [this](int index) { effectUpdated(index); });
    // Fires on every change, including setPlainText and the undo in cutCaptionField; both of those
    // set `reading` around it.
    connect(d->ui.captionText, &QPlainTextEdit::textChanged, this, [this] { settingUpdated(d->ui.captionText); });
    for (QPushButton *b : d->applyAllButtons())
        connect(b, &QPushButton::clicked, this, [this, b] { settingUpdated(b); });
    for (QPushButton *b : d->styleButtons())
        connect(b, &QPushButton::clicked, this, [this, b] { defaultSetting(b); });
    connect(d->ui.rotateSource, &QPushButton::clicked, this, [this] { rotateSource(); });
    connect(d->ui.revertColorAdjust, &QPushButton::clicked, this, [this] { revertColorAdjust(); });
    connect(d->ui.changePhoto, &QPushButton::clicked, this, [this] { changePhoto(); });
    for (const Private::Section &s : d->sections()) {
        QToolButton *button = s.button;
        // Opening or closing a section flips its arrow and re-lays the panel, with the button as
        // sender.
        connect(button, &QToolButton::toggled, this, [this, button](bool open) {
            button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            layoutPanel(button);
        });
    }
}

// Each controller action clicks its button, so it takes the same path as a user click, signals
// included. QAbstractButton::click does nothing on a disabled button, so the actions also respect
// the enablement readUpdatedPhotoSettings sets.
void QtPhotoInfo::registerActions()
{
    const std::vector<std::pair<const char *, QPushButton *>> buttons = {
        {"applyAllSize", d->ui.applyAllSize},           {"applyAllShape", d->ui.applyAllShape},
        {"applyAllFrame", d->ui.applyAllFrame},         {"applyAllShadow", d->ui.applyAllShadow},
        {"applyAllCaption", d->ui.applyAllCaption},     {"applyAllEffect", d->ui.applyAllEffect},
        {"defaultPhotoStyle", d->ui.defaultPhotoStyle}, {"defaultSnapshotStyle", d->ui.defaultSnapshotStyle},
        {"defaultSpyStyle", d->ui.defaultSpyStyle},     {"defaultReset", d->ui.defaultReset}};
    for (const auto &[name, button] : buttons) {
        // A plain copy of the pointer for the lambda to capture.
        QPushButton *b = button;
        d->controller.registerAction(name, [b] { b->click(); });
    }
}

// ── The pop-ups ──────────────────────────────────────────────────────────────────────────────────

void QtPhotoInfo::fillEffectMenu()
{
    // Lists the effects by localized title, compared without case; the stable sort keeps list
    // order between equal titles. The tag-0 entry goes first, and if several have tag 0, the last
    // one wins. Each item carries its tag and its name.
    QComboBox *menu = d->ui.effectEffect;
    menu->clear();
    struct Item {
        QString title;
        int tag;
        QString name;
    };
    std::vector<Item> items;
    std::optional<Item> none;
    for (const Utils::NamedEffect &e : Utils::namedEffects()) {
        Item item{qs(Localization::localizedString(e.titleKey, "effects")), e.tag, qs(e.name)};
        if (e.tag == 0)
            none = item;
        else
            items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Item &a, const Item &b) { return a.title.compare(b.title, Qt::CaseInsensitive) < 0; });
    if (none)
        items.insert(items.begin(), *none);
    for (const Item &item : items) {
        menu->addItem(item.title);
        // Data goes onto the item just added, the last index.
        menu->setItemData(menu->count() - 1, item.tag, kEffectTagRole);
        menu->setItemData(menu->count() - 1, item.name, kEffectNameRole);
    }
}

// clear() also removes any inserted missing-font item, so its index is reset here. Families are
// sorted without case, private families are skipped, and each item is previewed in its own face at
// 12 points.
void QtPhotoInfo::fillFontMenu()
{
    QComboBox *menu = d->ui.captionFont;
    menu->clear();
    d->missingFontIndex = -1;
    QStringList families = QFontDatabase::families();
    std::sort(families.begin(), families.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    for (const QString &family : families) {
        if (QFontDatabase::isPrivateFamily(family))
            continue;
        menu->addItem(family);
        menu->setItemData(menu->count() - 1, TextRenderer::font(family, 12), Qt::FontRole);
    }
}

// ── Layout, showing and hiding ───────────────────────────────────────────────────────────────────

void QtPhotoInfo::layoutPanel(QObject *sender)
{
    // Deferred by a queued call, so the layout runs after the current event, such as a section
    // toggle, has finished. The QPointer turns a sender deleted in the meantime into null.
    QPointer<QObject> from(sender);
    QMetaObject::invokeMethod(this, [this, from] { delayedLayoutPanel(from.data()); }, Qt::QueuedConnection);
}

// Stacks the views from y 0. For example, a 60-high header, six 20-high section headers and only
// the source section's 150-high content open give y = 60 + 120 + 150 = 330.
void QtPhotoInfo::delayedLayoutPanel(QObject *sender)
{
    Ui::PhotoInfoLayout &ui = d->ui;
    const int width = ui.headerView->width();
    // From the top: the header block, then each section's header with its content when open.
    int y = 0;
    auto place = [&y](QWidget *view) {
        view->move(0, y);
        view->show();
        y += view->height();
    };
    place(ui.headerView);
    for (const Private::Section &s : d->sections()) {
        place(s.header);
        if (s.button->isChecked())
            place(s.content);
        else
            s.content->hide();
    }
    d->documentView->resize(width, y);

    // As tall as every open section, but no taller than the screen: the scroll view scrolls then.
    const int panelWidth = d->panel->width();
    int height = y;
    // The height is capped at the screen's available height less room for the title bar. A
    // 1200-high stack on a 900-high screen gives 860, and the scroll view scrolls the rest.
    if (const QScreen *screen = d->panel->screen())
        height = std::min(height, screen->availableGeometry().height() - kTitleAllowance);
    // The width is fixed, the height may range from 100 up to the full stack, and the panel is
    // never made shorter than 100.
    d->panel->setMinimumSize(panelWidth, 100);
    d->panel->setMaximumSize(panelWidth, y);
    d->panel->resize(panelWidth, std::max(100, height));
    // Only a widget sender, such as a section button, makes the top of the document visible again;
    // a null sender does not.
    if (qobject_cast<QWidget *>(sender))
        ui.contentView->ensureVisible(0, 0, 0, 0);

    // Centres the preview in the source section and keeps its y. A 240-wide section and a 200-wide
    // preview put it at x 20.
    d->previewView->move((ui.sourceView->width() - d->previewView->width()) / 2, d->previewView->y());
    d->previewSurface->setNeedsDisplay();
    ui.contentView->update();
}

// A panel already shown is just brought to the front and given focus.
void QtPhotoInfo::show()
{
    if (d->panel->isVisible()) {
        d->panel->raise();
        d->panel->activateWindow();
        return;
    }
    // Where the user left it, while a screen shows that place; the first time (or when its screen
    // is gone) 20 points beside the editor window, left where there is room, centred on it
    // vertically, on one screen and clear of the photo-set drawer.
    const QRect editor = KyWindow::qtRectFromScreenRect(d->window.contentFrame());
    const KyRect drawer = d->window.drawerFrame();
    // The drawer is kept clear of only when it has a width.
    const QRect keepClear = drawer.width() > 0 ? KyWindow::qtRectFromScreenRect(drawer) : QRect();
    // The frame at the height of every open section: the title bar's height once the panel has
    // been shown, else room for one.
    const int titleBar = d->panel->frameGeometry().height() > d->panel->height()
                             ? d->panel->frameGeometry().height() - d->panel->height()
                             : kTitleAllowance;
    // delayedLayoutPanel sets the maximum height to the full stack. Before any layout the maximum
    // is still QWIDGETSIZE_MAX, so the current height is used instead.
    const int contentHeight = d->panel->maximumHeight() < QWIDGETSIZE_MAX ? d->panel->maximumHeight()
                                                                           : d->panel->height();
    const QSize size(d->panel->width(), contentHeight + titleBar);
    const QList<QRect> screens = screenAreas();
    std::optional<QRect> at;
    // A stored position counts only as an array of exactly two numbers; anything else is ignored
    // and the default placement is used.
    const std::optional<Value> left = d->defaults.arrayForKey(kPositionKey);
    if (left && left->size() == 2 && left->at(0).isNumber() && left->at(1).isNumber())
        at = ontoItsScreen(QRect(QPoint(int(left->at(0).intValue()), int(left->at(1).intValue())), size),
                           screens);
    if (!at) {
        // Centres the content height on the editor. An editor at top 100 and 800 high with 500 of
        // content gives a top of 250.
        const int top = editor.top() + (editor.height() - contentHeight) / 2;
        at = besideWindow(editor, size, top, kPanelGap, true, screens, keepClear);
    }
    // The placed rectangle's height less the title bar becomes the panel's height, never below its
    // minimum.
    d->panel->resize(d->panel->width(), std::max(d->panel->minimumHeight(), at->height() - titleBar));
    d->panel->move(at->topLeft());
    d->panel->fadeInDelegateSelector(kFadeSeconds);
}

void QtPhotoInfo::closePanel() { d->panel->hide(); }

bool QtPhotoInfo::isPanelVisible() const { return d->panel->isVisible(); }

// The opacity is pinned to 0..1 before Qt receives it.
void QtPhotoInfo::setPanelAlpha(float alpha) { d->panel->setWindowOpacity(std::clamp(double(alpha), 0.0, 1.0)); }

bool QtPhotoInfo::eventFilter(QObject *watched, QEvent *event)
{
    // The close button fades the panel out; it is never closed, only hidden.
    if (watched == d->panel && event->type() == QEvent::Close && event->spontaneous()) {
        event->ignore();
        d->panel->fadeOutDelegateSelector(kFadeSeconds);
        return true;
    }
    // Where the user leaves the panel is where it opens next time.
    if (watched == d->panel && (event->type() == QEvent::Move || event->type() == QEvent::Hide) &&
        d->panel->isVisible() && d->panel->testAttribute(Qt::WA_Mapped))
        d->defaults.setObject(kPositionKey, Value::array({Value(d->panel->x()), Value(d->panel->y())}));
    // Wheel events on any other watched object (the sliders and pop-ups filtered in the
    // constructor) are sent to the vertical scroll bar and consumed, so the control under the
    // pointer keeps its value.
    if (event->type() == QEvent::Wheel && watched != d->panel) {
        QCoreApplication::sendEvent(d->ui.contentView->verticalScrollBar(), event);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

KyWindow *QtPhotoInfo::panel() const { return d->panel; }

// The reference stays valid as long as this inspector does.
PhotoInfoSelection &QtPhotoInfo::selectionElement() const { return *d->selectionElement; }

// ── Reading the photo ────────────────────────────────────────────────────────────────────────────

void QtPhotoInfo::setSelectedPhoto(const std::shared_ptr<CorePhoto> &photo)
{
    // Held weakly; the controls and the preview are refilled at once, including with a null photo.
    d->selectedPhoto = photo;
    d->captionCutNote->hide();
    readUpdatedPhotoSettings();
}

void QtPhotoInfo::readUpdatedPhotoSettings()
{
    Ui::PhotoInfoLayout &ui = d->ui;
    const std::shared_ptr<CorePhoto> p = d->selectedPhoto.lock();
    const bool has = p != nullptr;
    const bool smart = currentSetIsSmart();
    // While true, the signals the setters below emit write nothing back to the photo.
    d->reading = true;

    for (FloatSlider *s : d->sliders())
        s->setEnabled(has);
    for (QCheckBox *c : d->checkBoxes())
        c->setEnabled(has);
    for (ColorWell *w : d->colorWells())
        w->setEnabled(has);
    for (QComboBox *m : d->popUps())
        m->setEnabled(has);
    for (QPushButton *b : d->applyAllButtons())
        b->setEnabled(has);
    for (QPushButton *b : d->styleButtons())
        b->setEnabled(has);
    // Reset stays enabled without a photo: it only clears defaults, and defaultSetting handles it
    // without one.
    ui.defaultReset->setEnabled(true);
    ui.revertColorAdjust->setEnabled(has);
    // Smart sets lock zooming, turning, changing the source, caption editing and dragging in the
    // preview.
    ui.sourceZoom->setEnabled(has && !smart);
    ui.rotateSource->setEnabled(has && !smart);
    ui.changePhoto->setEnabled(has && !smart);
    ui.captionText->setReadOnly(!(has && !smart));
    d->previewSurface->setDisableInteraction(!(has && !smart));

    if (p) {
        ui.generalSize->setDoubleValue(p->size());
        // The slider shows 360 minus the record's rotation, so a record of 90 shows as 270;
        // settingUpdated writes the negated slider value back.
        ui.generalRotation->setDoubleValue(360.0 - p->rotation());
        ui.generalOpacity->setDoubleValue(p->alpha());
        const float shape = p->ratio();
        // Maps shape codes to pop-up indices: 2 to 1, 3 to 2, 4 to 3, and 1 or any other code to
        // 0. settingUpdated maps an index back as index + 1.
        ui.generalShape->setCurrentIndex(shape == 2 ? 1 : shape == 3 ? 2 : shape == 4 ? 3 : 0);
        ui.sourceZoom->setDoubleValue(p->zoom());
        const float frameSize = p->frameSize();
        ui.frameThickness->setDoubleValue(frameSize);
        // A frame exists only when its size is above zero; the check box mirrors this, and the
        // thickness slider can be used only while it is on.
        ui.frameThickness->setEnabled(frameSize > 0);
        ui.frameEnabled->setChecked(frameSize > 0);
        ui.frameColor->setColor(toQColor(p->frameColor()));
        const float thickness = p->shadowThickness();
        ui.shadowThickness->setDoubleValue(thickness);
        ui.shadowThickness->setEnabled(thickness > 0);
        ui.shadowEnabled->setChecked(thickness > 0);
        ui.shadowColor->setColor(toQColor(p->shadowColor()));
        ui.captionEnabled->setChecked(p->showCaption());
        const QString caption = QString::fromStdString(p->caption());
        // setPlainText clears the field's undo history and moves its cursor, so it is skipped when
        // the caption is unchanged. cutCaptionField depends on that history.
        if (ui.captionText->toPlainText() != caption)
            ui.captionText->setPlainText(caption);
        ui.captionColor->setColor(toQColor(p->fontColor()));

        // The record's font; one the engine lacks is offered first, shown in the face captions use.
        const QString font = QString::fromStdString(p->fontName());
        // The previous missing-font item is removed first, so it cannot match and its index cannot
        // go stale.
        if (d->missingFontIndex >= 0) {
            ui.captionFont->removeItem(d->missingFontIndex);
            d->missingFontIndex = -1;
        }
        int fontIndex = ui.captionFont->findText(font, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        // A name the menu lacks is inserted at the top in its own face. An empty name leaves the
        // selection as it was.
        if (fontIndex < 0 && !font.isEmpty()) {
            ui.captionFont->insertItem(0, font);
            ui.captionFont->setItemData(0, TextRenderer::font(font, 12), Qt::FontRole);
            d->missingFontIndex = fontIndex = 0;
        }
        if (fontIndex >= 0)
            ui.captionFont->setCurrentIndex(fontIndex);

        ui.caption3d->setChecked(p->caption3d());
        ui.captionShadow->setChecked(p->captionShadow());
        ui.captionOnImage->setChecked(p->captionOnImage());
        ui.captionPosition->setDoubleValue(p->captionPosition());
        ui.captionSize->setDoubleValue(p->captionSize());

        Value effects = p->effectProperties();
        // The only write to the photo in this method. A record without brightness gets every
        // default effect key set, replacing any value it held under those keys; a value that is
        // not a dictionary is first replaced by an empty one.
        if (!effects.contains(R::kBrightness)) {
            if (!effects.isDictionary())
                effects = Value::dictionary();
            const Value neutral = R::defaultEffectProperties();
            for (const auto &[key, value] : neutral.asDict())
                effects.set(key, value);
            p->setEffectProperties(effects);
            effects = p->effectProperties();
        }
        ui.adjustBrightness->setDoubleValue(effects[R::kBrightness].doubleValue());
        ui.adjustContrast->setDoubleValue(effects[R::kContrast].doubleValue());
        ui.adjustSaturation->setDoubleValue(effects[R::kSaturation].doubleValue());
        ui.adjustEffect->setDoubleValue(effects[R::kEffectiveness].doubleValue());
        const QString effect = QString::fromStdString(effects[R::kEffect].stringValue());
        // Selects by stored name; an unknown name leaves the previous selection showing.
        const int effectIndex = ui.effectEffect->findData(effect, kEffectNameRole);
        if (effectIndex >= 0)
            ui.effectEffect->setCurrentIndex(effectIndex);
        const int tag = ui.effectEffect->currentData(kEffectTagRole).toInt();
        const QString shown = ui.effectEffect->currentData(kEffectNameRole).toString();
        // Effectiveness applies only to a real effect (tag above 0) other than sepia and invert,
        // judged by the item the pop-up shows.
        ui.adjustEffect->setEnabled(tag > 0 && shown != qs(Utils::kEffectSepia) && shown != qs(Utils::kEffectInvert));
    } else {
        // Without a photo the field is emptied; `reading` keeps its textChanged from writing.
        ui.captionText->setPlainText(QString());
    }
    // Without a photo this is always off, whatever the on-image box still shows.
    ui.captionPosition->setEnabled(has && ui.captionOnImage->isChecked());
    d->reading = false;
    // Runs after `reading` is cleared; a null photo makes the preview show its placeholder.
    d->selectionElement->setPhoto(p);
}

// ── Writing the controls back ────────────────────────────────────────────────────────────────────

void QtPhotoInfo::cutCaptionField()
{
    // Queued from settingUpdated once an edit has grown the field beyond the caption limit. A
    // read-only field, or one already back within the limit, is left as it is.
    QPlainTextEdit *field = d->ui.captionText;
    const QString grown = field->toPlainText();
    if (field->isReadOnly() || std::size_t(grown.toUtf8().size()) <= R::kMaxCaptionBytes)
        return;
    // The edit that grew the field (a paste) is taken back and made again with what it put in cut,
    // as one edit of the field's own: an undo then brings back the text from before the paste.
    d->reading = true; // the undo is a step of this cut: it writes nothing
    // This relies on the last undo step being the edit that grew the field.
    field->undo();
    d->reading = false;
    const QString before = field->toPlainText();
    // The shared start and end of the text before and after the edit frame the span the edit
    // replaced. Before "hello world" and after "hello XYZworld": prefix 6, suffix 5, inserted
    // "XYZ", kept bytes 11.
    qsizetype prefix = 0, suffix = 0;
    while (prefix < before.size() && prefix < grown.size() && before[prefix] == grown[prefix])
        ++prefix;
    // The suffix is bounded by what the prefix leaves in each string, so the two never overlap.
    while (suffix < before.size() - prefix && suffix < grown.size() - prefix &&
           before[before.size() - 1 - suffix] == grown[grown.size() - 1 - suffix])
        ++suffix;
    const std::size_t keptBytes = std::size_t((before.left(prefix) + before.right(suffix)).toUtf8().size());
    const QByteArray inserted = grown.mid(prefix, grown.size() - prefix - suffix).toUtf8();
    // The room is zero when the kept text alone already fills the limit.
    const std::size_t room = R::kMaxCaptionBytes > keptBytes ? R::kMaxCaptionBytes - keptBytes : 0;
    QTextCursor cursor(field->document());
    cursor.setPosition(int(prefix));
    // Selects the span of the earlier text that the edit replaced (empty for a plain paste), so
    // the insertion replaces exactly it.
    cursor.setPosition(int(before.size() - suffix), QTextCursor::KeepAnchor);
    // Writes the photo again.
    cursor.insertText(QString::fromStdString(cutUtf8(std::string_view(inserted.constData(), std::size_t(inserted.size())), room)));
    // Text the field held before the edit that was already too long (not from this inspector).
    if (std::size_t(field->toPlainText().toUtf8().size()) > R::kMaxCaptionBytes)
        field->setPlainText(QString::fromStdString(R::boundedCaption(field->toPlainText().toStdString())));
    // The cursor goes to the end, and the note tells the user the text was cut.
    field->moveCursor(QTextCursor::End);
    d->captionCutNote->show();
}

// Dispatches on the sender's pointer. Nothing is written while the controls are being read or when
// no photo is selected.
void QtPhotoInfo::settingUpdated(QObject *sender)
{
    if (d->reading)
        return;
    Ui::PhotoInfoLayout &ui = d->ui;
    const std::shared_ptr<CorePhoto> p = d->selectedPhoto.lock();
    if (!p)
        return;
    const auto applyAll = d->applyAllButtons();
    if (std::find(applyAll.begin(), applyAll.end(), sender) != applyAll.end()) {
        applyToAll(sender);
    } else if (sender == ui.generalSize) {
        p->setSize(float(ui.generalSize->doubleValue()));
    } else if (sender == ui.generalRotation) {
        p->setRotation(-float(ui.generalRotation->doubleValue()));
    } else if (sender == ui.generalOpacity) {
        p->setAlpha(float(ui.generalOpacity->doubleValue()));
    } else if (sender == ui.generalShape) {
        // The index is clamped to 0..3 and becomes shape code 1..4. setPhoto ignores the same
        // photo and picture, so handing over null first forces the preview to take the new shape.
        p->setRatio(float(std::clamp(ui.generalShape->currentIndex(), 0, 3) + 1));
        d->selectionElement->setPhoto(nullptr);
        d->selectionElement->setPhoto(p);
    } else if (sender == ui.sourceZoom) {
        p->setZoom(float(ui.sourceZoom->doubleValue()));
        // The forced take-over makes the preview pick up the new zoom from the record.
        d->selectionElement->setPhotoForceUpdate(p, true);
    } else if (sender == ui.frameThickness) {
        p->setFrameSize(float(ui.frameThickness->doubleValue()));
    } else if (sender == ui.frameEnabled) {
        // Turning the frame on gives it size 0.1, off 0; re-reading updates the slider's value and
        // enablement. Shadows behave the same way at 0.5.
        p->setFrameSize(ui.frameEnabled->isChecked() ? 0.1f : 0.0f);
        readUpdatedPhotoSettings();
    } else if (sender == ui.frameColor) {
        p->setFrameColor(toKyColor(ui.frameColor->color()));
    } else if (sender == ui.shadowThickness) {
        // Colour and thickness are set together, so both shadow controls write both values.
        p->setShadowColorThickness(toKyColor(ui.shadowColor->color()), float(ui.shadowThickness->doubleValue()));
    } else if (sender == ui.shadowEnabled) {
        p->setShadowColorThickness(toKyColor(ui.shadowColor->color()), ui.shadowEnabled->isChecked() ? 0.5f : 0.0f);
        readUpdatedPhotoSettings();
    } else if (sender == ui.shadowColor) {
        p->setShadowColorThickness(toKyColor(ui.shadowColor->color()), float(ui.shadowThickness->doubleValue()));
    } else if (sender == ui.captionEnabled) {
        p->setShowCaption(ui.captionEnabled->isChecked());
    } else if (sender == ui.captionText) {
        // A read-only field (no photo, or a smart set) writes nothing.
        if (!ui.captionText->isReadOnly()) {
            const QString text = ui.captionText->toPlainText();
            d->captionCutNote->hide(); // told of the last cut only
            // The record receives the trimmed text, while the field keeps exactly what was typed.
            p->setCaption(text.trimmed().toStdString()); // held to the longest caption there
            // The field then holds no more than a caption may, so that it shows what the photo
            // keeps: cut once the edit (a paste, typing) that grew it has ended, never inside it.
            if (std::size_t(text.toUtf8().size()) > R::kMaxCaptionBytes)
                QMetaObject::invokeMethod(this, [this] { cutCaptionField(); }, Qt::QueuedConnection);
        }
    } else if (sender == ui.captionFont) {
        p->setFontName(ui.captionFont->currentText().toStdString());
    } else if (sender == ui.captionColor) {
        p->setFontColor(toKyColor(ui.captionColor->color()));
        // The field's own text stays black whatever colour the caption is given.
        QPalette palette = ui.captionText->palette();
        palette.setColor(QPalette::Text, Qt::black);
        ui.captionText->setPalette(palette);
    } else if (sender == ui.caption3d) {
        p->setCaption3d(ui.caption3d->isChecked());
    } else if (sender == ui.captionShadow) {
        p->setCaptionShadow(ui.captionShadow->isChecked());
    } else if (sender == ui.captionOnImage) {
        p->setCaptionOnImage(ui.captionOnImage->isChecked());
    } else if (sender == ui.captionPosition) {
        p->setCaptionPosition(float(ui.captionPosition->doubleValue()));
    } else if (sender == ui.captionSize) {
        p->setCaptionSize(float(ui.captionSize->doubleValue()));
    } else if (sender == ui.adjustBrightness) {
        writeEffect("brightness", ui.adjustBrightness->doubleValue());
    } else if (sender == ui.adjustContrast) {
        writeEffect("contrast", ui.adjustContrast->doubleValue());
    } else if (sender == ui.adjustSaturation) {
        writeEffect("saturation", ui.adjustSaturation->doubleValue());
    } else if (sender == ui.adjustEffect) {
        writeEffect("effectiveness", ui.adjustEffect->doubleValue());
    }
    // Recomputed after every write; the on-image box is enabled only while a photo is selected.
    ui.captionPosition->setEnabled(ui.captionOnImage->isChecked() && ui.captionOnImage->isEnabled());
}

// Reads the whole effect dictionary, sets one key as a float and writes it back. The preview is
// only re-rendered, because its geometry is unchanged.
void QtPhotoInfo::writeEffect(const char *key, double value)
{
    const std::shared_ptr<CorePhoto> p = d->selectedPhoto.lock();
    if (!p)
        return;
    Value effects = p->effectProperties();
    effects.set(key, Value(float(value)));
    p->setEffectProperties(effects);
    d->selectionElement->setRequiresRendering();
}

// Copies one group of the selected photo's settings to each photo the controller returns from
// noneSelectedPhotos. All values are read once before the loop, and the controller's pending flag
// is raised around the writes.
void QtPhotoInfo::applyToAll(QObject *sender)
{
    const std::shared_ptr<CorePhoto> p = d->selectedPhoto.lock();
    if (!p)
        return;
    Ui::PhotoInfoLayout &ui = d->ui;
    d->controller.setApplyAllUpdatePending(true);
    const std::vector<std::shared_ptr<CorePhoto>> others = d->controller.noneSelectedPhotos();

    const float size = p->size(), frameSize = p->frameSize(), ratio = p->ratio();
    const std::optional<KyColor> frameColor = p->frameColor(), fontColor = p->fontColor(),
                                 shadowColor = p->shadowColor();
    const std::string fontName = p->fontName();
    const bool showCaption = p->showCaption(), caption3d = p->caption3d(), captionShadow = p->captionShadow(),
               captionOnImage = p->captionOnImage();
    const float captionPosition = p->captionPosition(), captionSize = p->captionSize();
    const float shadowThickness = p->shadowThickness();
    Value effects = p->effectProperties();
    if (!effects.isDictionary())
        effects = Value::dictionary();

    for (const std::shared_ptr<CorePhoto> &photo : others) {
        if (sender == ui.applyAllSize) {
            photo->setSize(size);
        } else if (sender == ui.applyAllFrame) {
            photo->setFrameSize(frameSize);
            photo->setFrameColor(frameColor);
        } else if (sender == ui.applyAllShape) {
            photo->setRatio(ratio);
        } else if (sender == ui.applyAllCaption) {
            photo->setFontName(fontName);
            photo->setFontColor(fontColor);
            photo->setShowCaption(showCaption);
            photo->setCaption3d(caption3d);
            photo->setCaptionShadow(captionShadow);
            photo->setCaptionOnImage(captionOnImage);
            photo->setCaptionPosition(captionPosition);
            photo->setCaptionSize(captionSize);
        } else if (sender == ui.applyAllShadow) {
            photo->setShadowColorThickness(shadowColor, shadowThickness);
        } else if (sender == ui.applyAllEffect) {
            photo->setEffectProperties(effects); // Values are copies: no two photos share one
        }
    }
    d->controller.setApplyAllUpdatePending(false);
}

// ── Single actions ───────────────────────────────────────────────────────────────────────────────

void QtPhotoInfo::effectUpdated(int index)
{
    // A negative index (no item) is ignored. Re-reading afterwards updates whether the
    // effectiveness slider can be used.
    const std::shared_ptr<CorePhoto> p = d->selectedPhoto.lock();
    if (!p || index < 0)
        return;
    Value effects = p->effectProperties();
    effects.set(R::kEffect, Value(d->ui.effectEffect->itemData(index, kEffectNameRole).toString().toStdString()));
    p->setEffectProperties(effects);
    d->selectionElement->setRequiresRendering();
    readUpdatedPhotoSettings();
}

void QtPhotoInfo::rotateSource()
{
    const std::shared_ptr<CorePhoto> p = d->selectedPhoto.lock();
    if (!p)
        return;
    // Turns by 90 and wraps at 359 or more: 0, 90, 180, 270, then 360 becomes 0.
    float r = p->sourceRotate() + 90;
    if (r >= 359)
        r = 0;
    p->setSourceRotate(r);
    // As with a shape change, handing over null first makes the preview take the turned picture.
    d->selectionElement->setPhoto(nullptr);
    d->selectionElement->setPhoto(p);
}

void QtPhotoInfo::revertColorAdjust()
{
    const std::shared_ptr<CorePhoto> p = d->selectedPhoto.lock();
    if (!p)
        return;
    // Resets only the colour adjustments to their neutral values; the chosen effect and its
    // effectiveness stay.
    Value effects = p->effectProperties();
    effects.set(R::kBrightness, Value(0.0f));
    effects.set(R::kContrast, Value(1.0f));
    effects.set(R::kSaturation, Value(1.0f));
    p->setEffectProperties(effects);
    d->selectionElement->setRequiresRendering();
    readUpdatedPhotoSettings();
}

void QtPhotoInfo::changePhoto()
{
    // Only with a live photo does the controller run its change-photo command.
    if (d->selectedPhoto.lock())
        d->controller.perform(EditorCommands::kChangePhoto);
}

void QtPhotoInfo::defaultSetting(QObject *sender)
{
    Ui::PhotoInfoLayout &ui = d->ui;
    UserDefaults &u = d->defaults;
    const std::shared_ptr<CorePhoto> p = d->selectedPhoto.lock();
    // Reset clears the three prototype keys even without a photo. The style buttons store the
    // selected photo's whole property set as the prototype and do nothing without a photo.
    if (sender == ui.defaultReset) {
        for (std::string_view key : {Utils::kPrototypePhoto, Utils::kPrototypeSnapshot, Utils::kPrototypeSpy})
            u.removeObjectForKey(key);
        d->controller.notifier().spyUpdated(); // synchronises the defaults first
    } else if (p && sender == ui.defaultPhotoStyle) {
        u.setObject(Utils::kPrototypePhoto, p->properties());
    } else if (p && sender == ui.defaultSnapshotStyle) {
        u.setObject(Utils::kPrototypeSnapshot, p->properties());
    } else if (p && sender == ui.defaultSpyStyle) {
        u.setObject(Utils::kPrototypeSpy, p->properties());
        d->controller.notifier().spyUpdated();
    }
    // The defaults are synchronised on every call, including one that changed nothing.
    u.synchronize();
}

// ── The test interface ───────────────────────────────────────────────────────────────────────────

Value QtPhotoInfo::stateDescription() const
{
    // A snapshot for tests: whether the panel is open, the photo's id (0 without a photo), each
    // control's value and each control's enablement, keyed by object name.
    Value state = Value::dictionary();
    state.set("open", Value(d->panel->isVisible()));
    const std::shared_ptr<CorePhoto> p = d->selectedPhoto.lock();
    state.set("photoId", p ? p->properties()[R::kId] : Value(0LL));
    Value controls = Value::dictionary();
    Value enabled = Value::dictionary();
    auto note = [&](QWidget *w, Value v) {
        const std::string name = w->objectName().toStdString();
        controls.set(name, std::move(v));
        enabled.set(name, Value(w->isEnabled()));
    };
    for (FloatSlider *s : d->sliders())
        note(s, Value(s->doubleValue()));
    for (QCheckBox *c : d->checkBoxes())
        note(c, Value(c->isChecked()));
    for (ColorWell *w : d->colorWells())
        note(w, Value(w->color().name(QColor::HexArgb).toStdString()));
    for (QComboBox *m : d->popUps())
        note(m, Value(m->currentText().toStdString()));
    note(d->ui.captionText, Value(d->ui.captionText->toPlainText().toStdString()));
    // Replaces the field's own enabled entry: the field is locked by being read-only, not by being
    // disabled.
    enabled.set("captionText", Value(!d->ui.captionText->isReadOnly()));
    for (QPushButton *b : d->applyAllButtons())
        enabled.set(b->objectName().toStdString(), Value(b->isEnabled()));
    for (QPushButton *b : d->styleButtons())
        enabled.set(b->objectName().toStdString(), Value(b->isEnabled()));
    for (QPushButton *b : {d->ui.rotateSource, d->ui.changePhoto, d->ui.revertColorAdjust})
        enabled.set(b->objectName().toStdString(), Value(b->isEnabled()));
    // The preview's entry reports whether dragging in it is allowed.
    enabled.set("selectionElementSurface", Value(!d->previewSurface->disableInteraction()));
    state.set("controls", std::move(controls));
    state.set("enabled", std::move(enabled));
    return state;
}

} // namespace vistrel
