/*
 * SavePanelAccessories is a single shared object, made on first use, that owns a hidden container
 * widget holding the three accessory views built from the layout. Construction groups each pair of
 * radio buttons, loads every control from the user defaults and then connects the controls so that
 * each change is written straight back. runSavePanel re-reads the defaults and lends one view to a
 * non-native save dialog, returning it to the container afterwards. It completes the chosen name
 * with the first suffix and asks before existing target files are replaced. The option readers
 * report the controls' present state, so they match the last panel shown. The wait sheet is one
 * progress dialog, reused while it stays on the same window.
 */
#include "editor/documents/SavePanelAccessories.h"

#include "editor/documents/DocumentFolderDialog.h"
#include "editor/EditorSheet.h"

#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertBox.h"
#include "platform/ui/KyMultiMonitor.h"

#include "ui_SavePanelAccessories.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QProgressDialog>

namespace vistrel {

// Looks up `text` in the localised "savepanel" table.
QString savePanelText(const char *text) { return QString::fromStdString(Localization::localizedString(text, "savepanel")); }

// Every "%@" is replaced, not only the first; for example "Saving %@" with "a.png" gives "Saving
// a.png".
std::string savePanelText(const char *key, const std::string &argument)
{
    // The argument goes in by hand: the text comes from the texts table and is never a format.
    QString text = savePanelText(key);
    text.replace(QLatin1String("%@"), QString::fromStdString(argument));
    return text.toStdString();
}

namespace {

// Falls back when the stored value cannot be decoded as a colour, such as a missing key or a value
// of another type.
QColor qcolorOf(const Value &stored, QColor fallback)
{
    if (std::optional<KyColor> c = ColorCodec::fromValue(stored))
        return QColor::fromRgbF(c->r, c->g, c->b, c->a);
    return fallback;
}

// The reverse of qcolorOf: Qt's 0 to 1 channel values become the editor's Color.
Color colorOf(const QColor &c) { return Color(c.redF(), c.greenF(), c.blueF(), c.alphaF()); }

// The colour both wells show when the defaults hold no decodable colour.
const QColor kDefaultColour = QColor::fromRgbF(15 / 255.0, 165 / 255.0, 183 / 255.0, 1.0);

} // namespace

// The instance is allocated on first call and never deleted, so it outlives every panel and its
// destructor never runs at exit.
SavePanelAccessories &SavePanelAccessories::instance()
{
    static SavePanelAccessories *shared = new SavePanelAccessories;
    return *shared;
}

SavePanelAccessories::SavePanelAccessories()
    : container_(std::make_unique<QWidget>()), ui_(std::make_unique<Ui::SavePanelAccessories>())
{
    // The views live inside container_ whenever no save dialog has borrowed one.
    ui_->setupUi(container_.get());
    // Each pair of choices is one group (the layout holds them in one view).
    for (auto [first, second] : {std::pair{ui_->photoSourceImage, ui_->photoSourceShown},
                                 std::pair{ui_->photoBackgroundTransparent, ui_->photoBackgroundPlain},
                                 std::pair{ui_->wallPaperBackgroundDesktop, ui_->wallPaperBackgroundPlain}}) {
        // Parented to the container so the group goes with it; the group makes the two buttons
        // exclusive, so checking one unchecks the other.
        auto *group = new QButtonGroup(container_.get());
        group->addButton(first, 0);
        group->addButton(second, 1);
    }
    // Reading comes before binding, so filling the controls here does not trigger the writers and
    // write the values back.
    readDefaults();
    bindDefaults();
}

SavePanelAccessories::~SavePanelAccessories() = default;

// Fetched on every use rather than kept, so a test that replaces the standard defaults is seen.
UserDefaults &SavePanelAccessories::defaults() { return UserDefaults::standard(); }

QWidget *SavePanelAccessories::backupView() const { return ui_->backupView; }
QWidget *SavePanelAccessories::wallPaperView() const { return ui_->wallPaperView; }
QWidget *SavePanelAccessories::photoView() const { return ui_->photoView; }

// Each button of a pair is set explicitly. A stored source of 0 means the image alone and any
// other value means as shown; a nonzero background value means plain.
void SavePanelAccessories::readDefaults()
{
    const bool sourceOnly = defaults().integerForKey("savePanelPhotoSource") == 0;
    ui_->photoSourceImage->setChecked(sourceOnly);
    ui_->photoSourceShown->setChecked(!sourceOnly);
    ui_->photoShadow->setChecked(defaults().boolForKey("savePanelPhotoShadow"));
    ui_->photoStraighten->setChecked(defaults().boolForKey("savePanelPhotoStraighten"));
    const bool photoPlain = defaults().integerForKey("savePanelPhotoBackground") != 0;
    ui_->photoBackgroundTransparent->setChecked(!photoPlain);
    ui_->photoBackgroundPlain->setChecked(photoPlain);
    ui_->photoBackgroundColor->setColor(qcolorOf(defaults().objectForKey("savePanelPhotoBackgroundColor"), kDefaultColour));
    // Out-of-range stored sizes are pulled to the nearest item: 7 becomes 2 and -1 becomes 0.
    ui_->photoSize->setCurrentIndex(std::clamp<int>(int(defaults().integerForKey("savePanelPhotoSize")), 0, 2));
    const int item = int(defaults().integerForKey("savePanelWallPaperResolution"));
    // An index outside the combo's items falls back to item 0.
    ui_->wallPaperResolution->setCurrentIndex(item >= 0 && item < ui_->wallPaperResolution->count() ? item : 0);
    const bool wallPlain = defaults().integerForKey("savePanelWallPaperBackground") != 0;
    ui_->wallPaperBackgroundDesktop->setChecked(!wallPlain);
    ui_->wallPaperBackgroundPlain->setChecked(wallPlain);
    ui_->wallPaperBackgroundColor->setColor(qcolorOf(defaults().objectForKey("savePanelWallPaperColor"), kDefaultColour));
}

void SavePanelAccessories::bindDefaults()
{
    // Returns a writer that stores 1 when the pair's second button is checked and 0 otherwise.
    const auto row = [this](const char *key) {
        return [this, key](bool secondChecked) { defaults().setInteger(key, secondChecked ? 1 : 0); };
    };
    const auto flag = [this](const char *key) { return [this, key](bool on) { defaults().setBool(key, on); }; };
    // Colours are stored as ColorCodec values, the same form qcolorOf decodes.
    const auto colour = [this](const char *key) {
        return [this, key](const QColor &c) {
            defaults().setObject(key, ColorCodec::toValue(KyColor{float(c.redF()), float(c.greenF()), float(c.blueF()),
                                                                  float(c.alphaF())}));
        };
    };
    const auto item = [this](const char *key) { return [this, key](int index) { defaults().setInteger(key, index); }; };
    // Row 0 of the source choice is the image alone: the stored value is the row.
    connect(ui_->photoSourceShown, &QAbstractButton::toggled, this, row("savePanelPhotoSource"));
    connect(ui_->photoShadow, &QAbstractButton::toggled, this, flag("savePanelPhotoShadow"));
    connect(ui_->photoStraighten, &QAbstractButton::toggled, this, flag("savePanelPhotoStraighten"));
    // Only the second button of each pair is connected. Checking the first unchecks the second
    // through the group, and that toggle writes 0, so one connection covers both choices.
    connect(ui_->photoBackgroundPlain, &QAbstractButton::toggled, this, row("savePanelPhotoBackground"));
    connect(ui_->photoBackgroundColor, &ColorWell::colorChanged, this, colour("savePanelPhotoBackgroundColor"));
    connect(ui_->photoSize, &QComboBox::currentIndexChanged, this, item("savePanelPhotoSize"));
    connect(ui_->wallPaperResolution, &QComboBox::currentIndexChanged, this, item("savePanelWallPaperResolution"));
    connect(ui_->wallPaperBackgroundPlain, &QAbstractButton::toggled, this, row("savePanelWallPaperBackground"));
    connect(ui_->wallPaperBackgroundColor, &ColorWell::colorChanged, this, colour("savePanelWallPaperColor"));
}

// Relabels the resolution items for the screens present now; the table of sizes stays fixed.
void SavePanelAccessories::updateResolutions()
{
    const std::vector<KyScreen> screens = KyMultiMonitor::screenSource()->screens();
    QString first;
    // With one screen, item 0 reads, for example, "1920 x 1200 (current resolution)". With none,
    // the frame is a default KyRect.
    if (screens.size() <= 1) {
        const KyRect frame = screens.empty() ? KyRect() : screens.front().frame;
        first = QStringLiteral("%1 x %2 (%3)").arg(int(frame.width())).arg(int(frame.height())).arg(savePanelText("current resolution"));
    } else {
        QString sizes;
        // With several screens the sizes are joined with commas, e.g. "1920 x 1200, 1280 x 1024
        // (current setup)".
        for (size_t i = 0; i < screens.size(); ++i)
            sizes += QStringLiteral("%1%2 x %3")
                         .arg(i ? QStringLiteral(", ") : QString())
                         .arg(int(screens[i].frame.width()))
                         .arg(int(screens[i].frame.height()));
        first = QStringLiteral("%1 (%2)").arg(sizes, savePanelText("current setup"));
    }
    ui_->wallPaperResolution->setItemText(0, first);
    const QString widescreen = savePanelText("widescreen");
    // Items 1 to 11 follow the table in wallpaperResolutionForItem. An item counts as widescreen
    // only above a ratio of 1.5: 1280 x 800 (1.6) is labelled, 1280 x 1024 (1.25) and 640 x 480
    // (1.33) are not.
    for (int i = 1; i <= 11; ++i) {
        const KySize s = wallpaperResolutionForItem(i);
        const bool wide = s.width / s.height > 1.5f;
        ui_->wallPaperResolution->setItemText(
            i, wide ? QStringLiteral("%1 x %2 (%3)").arg(int(s.width)).arg(int(s.height)).arg(widescreen)
                    : QStringLiteral("%1 x %2").arg(int(s.width)).arg(int(s.height)));
    }
}

// The combo index selects the size directly. Item 0 and any index outside 0 to 11 give a zero
// size.
KySize SavePanelAccessories::wallpaperResolutionForItem(int item)
{
    static const KySize sizes[] = {{0, 0},       {640, 480},   {800, 600},   {1024, 768},
                                   {1280, 800},  {1280, 1024}, {1440, 900},  {1400, 1050},
                                   {1680, 1050}, {1600, 1200}, {1920, 1200}, {2560, 1600}};
    return item >= 0 && item < 12 ? sizes[item] : KySize(0, 0);
}

KySize SavePanelAccessories::selectedWallpaperResolution() const
{
    return wallpaperResolutionForItem(ui_->wallPaperResolution->currentIndex());
}

// nullopt when the desktop-background choice is checked; a colour only for a plain background.
std::optional<Color> SavePanelAccessories::selectedWallpaperColor() const
{
    if (!ui_->wallPaperBackgroundPlain->isChecked())
        return std::nullopt;
    return colorOf(ui_->wallPaperBackgroundColor->color());
}

// background stays unset unless plain is checked, and sizeItem is the raw combo index.
PhotoExportOptions SavePanelAccessories::photoOptions() const
{
    PhotoExportOptions o;
    o.sourceOnly = ui_->photoSourceImage->isChecked();
    o.shadow = ui_->photoShadow->isChecked();
    o.straighten = ui_->photoStraighten->isChecked();
    if (ui_->photoBackgroundPlain->isChecked())
        o.background = colorOf(ui_->photoBackgroundColor->color());
    o.sizeItem = ui_->photoSize->currentIndex();
    return o;
}

std::optional<std::string> SavePanelAccessories::runSavePanel(QWidget *parent, QWidget *accessory,
                                                              const QStringList &suffixes, const QString &message,
                                                              const Targets &targets,
                                                              const std::optional<FolderDocuments> &folderDocuments,
                                                              bool askBeforeReplacing)
{
    // Re-reading here means a panel shows the defaults as they are now. Since the writers are
    // connected, a normalised value, such as a clamped size, is written back as the controls
    // change.
    readDefaults();
    // Both kinds of dialog end up in the same unique_ptr, so either is destroyed when the panel
    // returns.
    DocumentFolderDialog *documents =
        folderDocuments ? new DocumentFolderDialog(parent, message, folderDocuments->extension, folderDocuments->kind)
                        : nullptr;
    const std::unique_ptr<QFileDialog> owned(documents ? documents : new QFileDialog(parent, message));
    QFileDialog &dialog = *owned;
    // The platform's own dialog cannot hold the accessory view.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The files are named in full (extension, per-screen names) before the question is asked.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // Modal to the parent window only.
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setDirectory(QDir::home());
    QStringList patterns;
    for (const QString &s : suffixes)
        patterns << QStringLiteral("*.") + s;
    // For example, suffixes {"png", "jpg"} give "PNG (*.png *.jpg)". value(0) yields an empty
    // string rather than failing when the list is empty.
    dialog.setNameFilter(QStringLiteral("%1 (%2)").arg(suffixes.value(0).toUpper(), patterns.join(QLatin1Char(' '))));
    dialog.setDefaultSuffix(suffixes.value(0));
    // The folder dialog sets its accept label through its own setter.
    if (documents)
        documents->setAcceptLabel(savePanelText("Save"));
    else
        dialog.setLabelText(QFileDialog::Accept, savePanelText("Save"));
    // The accessory is added only when the dialog's layout is a grid, as a new bottom row spanning
    // every column; otherwise the panel runs without it.
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout())) {
        accessory->setParent(&dialog);
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
        accessory->show();
    }
    // exec blocks until the dialog closes. The folder dialog reports its own choice, since it may
    // be a document folder rather than a file.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const QStringList chosen = documents ? documents->chosenFiles() : dialog.selectedFiles();
    // The view goes back to its container for the next panel.
    accessory->hide();
    accessory->setParent(container_.get());
    if (!accepted || chosen.isEmpty())
        return std::nullopt;
    // Only the first chosen path is used; for example, "photo" with suffixes {"png"} becomes
    // "photo.png".
    QString path = chosen.constFirst();
    // A document folder chosen is named in full already, and a name typed with a slash at its end
    // is left as typed for the save to explain.
    if (!suffixes.contains(QFileInfo(path).suffix()) &&
        !(documents && (path.endsWith(QLatin1Char('/')) || documents->isDocumentFolder(path))))
        path += QLatin1Char('.') + suffixes.value(0);
    // In this mode the caller checks for existing files itself and may use askToReplace.
    if (!askBeforeReplacing)
        return path.toStdString();
    // Targets, called only now, can name several files (for example one per screen); without it
    // only the completed path is checked.
    const std::vector<std::string> written = targets ? targets(path.toStdString()) : std::vector<std::string>{path.toStdString()};
    QStringList existing;
    for (const std::string &file : written) {
        const QFileInfo info(QString::fromStdString(file));
        // isSymLink is checked too, because exists() follows links: a link whose target is gone
        // still occupies the name.
        if (info.exists() || info.isSymLink())
            existing << info.fileName();
    }
    if (existing.isEmpty())
        return path.toStdString();
    // Only Yes continues; Cancel or closing the box ends with nullopt.
    const std::unique_ptr<QMessageBox> box = replaceQuestion(parent, message, existing);
    if (box->exec() != QMessageBox::Yes)
        return std::nullopt;
    return path.toStdString();
}

// One name is quoted alone. Several are quoted and joined, e.g. a.png and b.png become "a.png",
// "b.png".
std::unique_ptr<QMessageBox> SavePanelAccessories::replaceQuestion(QWidget *parent, const QString &message,
                                                                   const QStringList &names)
{
    const QString question =
        names.size() == 1
            ? savePanelText("\"%1\" already exists. Do you want to replace it?").arg(names.constFirst())
            : savePanelText("These files already exist: %1. Do you want to replace them?")
                  .arg(QStringLiteral("\"") + names.join(QStringLiteral("\", \"")) + QStringLiteral("\""));
    auto box = std::make_unique<AlertBox>(QMessageBox::Question, message, question,
                                          QMessageBox::Yes | QMessageBox::Cancel, parent);
    // Cancel is the default, so pressing Return does not replace anything.
    box->setDefaultButton(QMessageBox::Cancel);
    return box;
}

void SavePanelAccessories::askToReplace(QWidget *parent, const QString &message, const QStringList &names,
                                        std::function<void(bool agreed)> answer)
{
    // Released from the unique_ptr because WA_DeleteOnClose hands ownership to the box itself.
    QMessageBox *box = replaceQuestion(parent, message, names).release();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Any result other than Yes, including Escape, reaches `answer` as false. The lambda is owned
    // by the box and goes with it.
    QObject::connect(box, &QDialog::finished, box,
                     [answer = std::move(answer)](int result) { answer(result == QMessageBox::Yes); });
    // open() returns at once; the question stays modal to the parent window only.
    box->open();
}

void SavePanelAccessories::showWaitText(QWidget *parent, const QString &text, int steps, int step)
{
    QWidget *window = parent ? parent->window() : nullptr;
    // A sheet standing on another window is taken down and made anew on this one. waitWindow_ is a
    // QPointer, so a destroyed window reads as null and also forces a new sheet.
    if (wait_ && window != waitWindow_)
        hideWaitText();
    const bool fresh = !wait_;
    if (fresh) {
        wait_ = new QProgressDialog(window);
        EditorSheet::make(wait_);
        wait_->setCancelButton(nullptr);
        // Shown at once, with no cancel button. Reaching the last step neither closes nor resets
        // it; only hideWaitText removes it.
        wait_->setMinimumDuration(0);
        wait_->setAutoClose(false);
        wait_->setAutoReset(false);
        waitWindow_ = window;
    }
    wait_->setLabelText(text);
    // With steps 0 the range is 0 to 0, which QProgressDialog shows as a busy indicator instead of
    // a bar.
    wait_->setRange(0, steps);
    wait_->setValue(step);
    EditorSheet::show(wait_);
}

// Null both when no sheet exists and when it exists but is hidden.
QWidget *SavePanelAccessories::waitSheet() const { return wait_ && !wait_->isHidden() ? wait_ : nullptr; }

void SavePanelAccessories::hideWaitText()
{
    waitWindow_ = nullptr;
    // wait_ is cleared before the dialog goes to EditorSheet::end, so the next showWaitText builds
    // a fresh sheet.
    if (wait_)
        EditorSheet::end(std::exchange(wait_, nullptr), true);
}

} // namespace vistrel
