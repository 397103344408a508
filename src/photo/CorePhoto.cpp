#include "photo/CorePhoto.h"

#include "photo/CorePhotoDelegate.h"
#include "photo/CorePhotoPictures.h"
#include "photo/CorePhotoRendering.h"
#include "photo/CorePhotoSelectionFilter.h"
#include "photo/CorePhotoTemplate.h"
#include "photo/PhotoRecord.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/foundation/ProblemTally.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/image/ImageIO.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"
#include "toolbox/KyCoreWaterDropEffect.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <future>
#include <mutex>

namespace vistrel {

namespace {

using R = PhotoRecord;

// The surface lock for the scope, when the element has a surface.
class SurfaceLock {
public:
    explicit SurfaceLock(const KyCoreElement &element) : surface_(element.surface())
    {
        if (surface_)
            surface_->requestSurfaceLock();
    }
    ~SurfaceLock()
    {
        if (surface_)
            surface_->releaseSurfaceLock();
    }
    SurfaceLock(const SurfaceLock &) = delete;
    SurfaceLock &operator=(const SurfaceLock &) = delete;

private:
    std::shared_ptr<KyCoreSurface> surface_;
};

KySize drawingSize(const KyCoreElement &element)
{
    std::shared_ptr<KyCoreSurface> s = element.surface();
    return s ? s->surfaceBounds().size : KySize();
}

std::optional<KyColor> colorIn(const Value &record, std::string_view key)
{
    return ColorCodec::fromValue(record[key]);
}

Value colorValue(const std::optional<KyColor> &color)
{
    return color ? ColorCodec::toValue(*color) : Value();
}

// The file a photo's picture is read from: the "-200.jpg" (small) or "-600.jpg" copy of an
// imported photo, else the file "photosource" names. Only absolute paths are read: a relative
// one ("smart" on a photo that is no template) would depend on the working folder.
QString pictureFile(const Value &record, bool small)
{
    const std::string source = record[R::kPhotoSource].isString() ? record[R::kPhotoSource].string() : "";
    const std::string path =
        record[R::kImported].boolValue() ? source + "-" + (small ? "200" : "600") + ".jpg" : source;
    const QString file = QString::fromStdString(path);
    return !file.isEmpty() && QDir::isAbsolutePath(file) ? file : QString();
}

} // namespace

// The caption's area on the print, which decides the lines it shows (captionShown) and the size
// and place they are drawn at (captionDrawing).
struct CaptionArea {
    int fontSize = 0; // the geometry's caption font size
    float F = 0, strip = 0, outerW = 0, outerH = 0;
    CorePhotoRendering::CaptionPlace place;
    bool operator==(const CaptionArea &) const = default;
};

// What a caption's text image is drawn and placed from (CorePhotoRendering::captionDrawing): the
// same values draw the same image.
struct CaptionKey {
    std::string text; // the lines shown
    std::string font;
    CaptionArea area;
    std::optional<KyColor> color;
    bool threeD = false, shadow = false;
    bool operator==(const CaptionKey &) const = default;
};

namespace {

// What the photo needs of its picture file, drawn by `g`: a picture covering its picture box,
// grown by the zoom, once turned by "sourceRotate". Without a surface: the natural size.
CorePhotoPictures::Need pictureNeed(const QString &file, const Value &record, const PhotoGeometry &g, bool hasSurface,
                                    float headroom = 1)
{
    CorePhotoPictures::Need need{file, QSize(), 0};
    const float turn = record[R::kSourceRotate].floatValue();
    need.turn = turn > 0 ? turn : 0;
    const float grow = std::max(1.0f, record[R::kZoom].floatValue()) * headroom;
    if (hasSurface && std::isfinite(g.w) && std::isfinite(g.h) && g.w > 0 && g.h > 0)
        need.box = QSize(int(std::ceil(g.w * grow)), int(std::ceil(g.h * grow)));
    return need;
}

} // namespace

struct CorePhoto::Private {
    mutable std::mutex recordMutex; // guards `properties`; always taken last
    Value properties;

    // Guarded by the surface lock.
    Image cachedImage;
    Image cachedRendering;
    Image cachedTextRendering;
    Image lastRecipe; // the last image while caching is off (renderElement)
    std::shared_ptr<const CorePhotoSelectionFilter> selectionFilter;
    // The picture file read for the photo (ahead of its first render, then the one drawn) and
    // the box it was read to cover (empty: its natural size).
    std::shared_ptr<CorePhotoPictures::Picture> picture;
    QSize pictureBox;
    // The picture at the file's own size, read when asked for (image()) while the one drawn is
    // smaller; kept with the drawn one.
    Image fullImage;
    // The last caption text image drawn, kept also while caching is off: the selected photo,
    // which the user drags around, would otherwise draw the same text on every render.
    std::optional<CaptionKey> lastCaptionKey;
    Image lastCaption;
    // The caption's text image being drawn ahead of the render (readAhead), for its key.
    std::optional<CaptionKey> aheadKey;
    std::shared_future<Image> aheadCaption;
    // The part of the caption its area shows (CorePhotoRendering::captionShown), for what it was
    // told from: told again only when one of them changes, not on each render of a dragged photo.
    struct ShownCaption {
        std::string caption, font;
        CaptionArea area;
        bool operator==(const ShownCaption &) const = default;
    };
    std::optional<ShownCaption> shownFor;
    std::string shown;
    // Held while that caption is still wanted: a job whose photo dropped it (or went) before the
    // pool reached it draws nothing, so a quit or a cancelled composition does not wait for
    // captions no one will show.
    std::shared_ptr<char> aheadWanted;
    void forgetAheadCaption()
    {
        aheadKey.reset();
        aheadCaption = {};
        aheadWanted.reset();
    }
    // Lets go of what a rendering is composed from: the recipe, the pictures and the caption.
    void forgetSources()
    {
        lastRecipe = Image();
        cachedImage = Image();
        fullImage = Image();
        picture.reset();
        cachedTextRendering = Image();
        lastCaptionKey.reset();
        lastCaption = Image();
        forgetAheadCaption();
    }

    // Main thread (the surface's mouse handling).
    PhotoMouseDown mouseDown;

    std::atomic<bool> isTemplate{false};
    std::atomic<bool> useLowQualitySource{false};
    // Where the issues of the record and the failures to read the picture are counted; none: logged.
    std::shared_ptr<ProblemTally> problems;
    // Width / height of the last loaded picture (shape code 4), 0 before the first load.
    std::atomic<float> sourceAspect{0};
};

CorePhoto::CorePhoto(const Value &properties, std::shared_ptr<KyCoreSurface> surface,
                     std::shared_ptr<ProblemTally> problems)
    : KyCoreElement(std::move(surface)), d(std::make_unique<Private>())
{
    PhotoRecordValidation checked = R::validate(properties);
    if (problems)
        checked.tally(*problems, "a stored photo", "photo " + properties["id"].debugDescription());
    else
        checked.log("a stored photo");
    d->problems = std::move(problems);
    Value record = checked.record.isDictionary() ? std::move(checked.record) : Value::dictionary();
    R::boundCaptionOf(record); // as the setter holds it
    for (std::string_view key : R::drawnKeys())
        fixDefaultInPropertiesForKeyWithDefault(record, key, R::defaultForKey(key));
    d->properties = std::move(record);
}

CorePhoto::~CorePhoto() = default;

void CorePhoto::fixDefaultInPropertiesForKeyWithDefault(Value &properties, std::string_view key,
                                                        const Value &defaultValue)
{
    if (properties[key].isNull())
        properties.set(key, defaultValue);
}

Value CorePhoto::properties() const
{
    std::lock_guard lock(d->recordMutex);
    return d->properties;
}

// ── Record access ──

Value CorePhoto::valueForKey(std::string_view key) const
{
    std::lock_guard lock(d->recordMutex);
    return d->properties[key];
}

float CorePhoto::number(std::string_view key) const { return valueForKey(key).floatValue(); }

bool CorePhoto::flag(std::string_view key) const { return valueForKey(key).boolValue(); }

std::optional<KyColor> CorePhoto::color(std::string_view key) const { return ColorCodec::fromValue(valueForKey(key)); }

void CorePhoto::store(std::initializer_list<std::pair<std::string_view, Value>> values, unsigned level)
{
    {
        SurfaceLock lock(*this);
        {
            std::lock_guard record(d->recordMutex);
            for (const auto &[key, value] : values) {
                if (value.isNull())
                    d->properties.remove(key);
                else
                    d->properties.set(key, value);
            }
        }
        setPrepareReRendering(level);
    }
    setRequiresRendering();
    notifyUpdated();
    photoIsUserAltered();
}

void CorePhoto::setNumber(std::string_view key, float value)
{
    store({{key, Value(R::setterValue(key, value))}}, unsigned(R::redrawLevelForKey(key)));
}

void CorePhoto::notifyUpdated()
{
    auto delegate = std::dynamic_pointer_cast<CorePhotoDelegate>(KyCoreElement::delegate());
    if (delegate && delegate->respondsToCorePhotoUpdated())
        delegate->corePhotoUpdated(*this);
}

void CorePhoto::notifySettingsRead()
{
    auto delegate = std::dynamic_pointer_cast<CorePhotoDelegate>(KyCoreElement::delegate());
    if (delegate && delegate->respondsToCorePhotoRequestSettingsRead())
        delegate->corePhotoRequestSettingsRead(*this);
}

float CorePhoto::x() const { return number(R::kX); }
void CorePhoto::setX(float x) { setNumber(R::kX, x); }
float CorePhoto::y() const { return number(R::kY); }
void CorePhoto::setY(float y) { setNumber(R::kY, y); }

void CorePhoto::setXAndY(float x, float y)
{
    store({{R::kX, Value(R::setterValue(R::kX, x))}, {R::kY, Value(R::setterValue(R::kY, y))}},
          unsigned(R::redrawLevelForKey(R::kX)));
}

float CorePhoto::rotation() const { return number(R::kRotation); }
void CorePhoto::setRotation(float degrees) { setNumber(R::kRotation, degrees); }
float CorePhoto::alpha() const { return number(R::kAlpha); }
void CorePhoto::setAlpha(float alpha) { setNumber(R::kAlpha, alpha); }
float CorePhoto::size() const { return number(R::kSize); }

void CorePhoto::setSize(float size)
{
    const Value stored = valueForKey(R::kSize);
    if (stored.isNumber() && stored.floatValue() == size)
        return;
    setNumber(R::kSize, size);
}

float CorePhoto::ratio() const { return number(R::kRatio); }
void CorePhoto::setRatio(float ratio) { setNumber(R::kRatio, ratio); }
float CorePhoto::sourceRotate() const { return number(R::kSourceRotate); }
void CorePhoto::setSourceRotate(float degrees) { setNumber(R::kSourceRotate, degrees); }
float CorePhoto::frameSize() const { return number(R::kFrameSize); }
void CorePhoto::setFrameSize(float frameSize) { setNumber(R::kFrameSize, frameSize); }
std::optional<KyColor> CorePhoto::frameColor() const { return color(R::kFrameColor); }

void CorePhoto::setFrameColor(std::optional<KyColor> c)
{
    store({{R::kFrameColor, colorValue(c)}}, unsigned(R::redrawLevelForKey(R::kFrameColor)));
}

bool CorePhoto::showCaption() const { return flag(R::kShowCaption); }
void CorePhoto::setShowCaption(bool show)
{
    store({{R::kShowCaption, Value(show)}}, unsigned(R::redrawLevelForKey(R::kShowCaption)));
}

std::string CorePhoto::caption() const
{
    if (isTemplate())
        return Localization::localizedString("Template...", "photoset");
    const Value v = valueForKey(R::kCaption);
    return v.isString() ? v.string() : std::string();
}

void CorePhoto::setCaption(const std::string &caption)
{
    store({{R::kCaption, Value(R::boundedCaption(caption))}}, unsigned(R::redrawLevelForKey(R::kCaption)));
}

bool CorePhoto::caption3d() const { return flag(R::kCaption3d); }
void CorePhoto::setCaption3d(bool on)
{
    store({{R::kCaption3d, Value(on)}}, unsigned(R::redrawLevelForKey(R::kCaption3d)));
}
bool CorePhoto::captionShadow() const { return flag(R::kCaptionShadow); }
void CorePhoto::setCaptionShadow(bool on)
{
    store({{R::kCaptionShadow, Value(on)}}, unsigned(R::redrawLevelForKey(R::kCaptionShadow)));
}
bool CorePhoto::captionOnImage() const { return flag(R::kCaptionOnImage); }
void CorePhoto::setCaptionOnImage(bool on)
{
    store({{R::kCaptionOnImage, Value(on)}}, unsigned(R::redrawLevelForKey(R::kCaptionOnImage)));
}
float CorePhoto::captionPosition() const { return number(R::kCaptionPosition); }
void CorePhoto::setCaptionPosition(float degrees) { setNumber(R::kCaptionPosition, degrees); }
float CorePhoto::captionSize() const { return number(R::kCaptionSize); }
void CorePhoto::setCaptionSize(float size) { setNumber(R::kCaptionSize, size); }

std::string CorePhoto::fontName() const
{
    const Value v = valueForKey(R::kFontName);
    return v.isString() ? v.string() : std::string();
}

void CorePhoto::setFontName(const std::string &name)
{
    store({{R::kFontName, Value(name)}}, unsigned(R::redrawLevelForKey(R::kFontName)));
}

std::optional<KyColor> CorePhoto::fontColor() const { return color(R::kFontColor); }
void CorePhoto::setFontColor(std::optional<KyColor> c)
{
    store({{R::kFontColor, colorValue(c)}}, unsigned(R::redrawLevelForKey(R::kFontColor)));
}

float CorePhoto::zoom() const { return number(R::kZoom); }
void CorePhoto::setZoom(float zoom) { setNumber(R::kZoom, zoom); }
float CorePhoto::panX() const { return number(R::kPanX); }
void CorePhoto::setPanX(float pan) { setNumber(R::kPanX, pan); }
float CorePhoto::panY() const { return number(R::kPanY); }
void CorePhoto::setPanY(float pan) { setNumber(R::kPanY, pan); }
std::optional<KyColor> CorePhoto::shadowColor() const { return color(R::kShadowColor); }
float CorePhoto::shadowThickness() const { return number(R::kShadowThickness); }

void CorePhoto::setShadowColorThickness(std::optional<KyColor> c, float thickness)
{
    store({{R::kShadowColor, colorValue(c)},
           {R::kShadowThickness, Value(R::setterValue(R::kShadowThickness, thickness))}},
          unsigned(R::redrawLevelForKey(R::kShadowColor)));
}

Value CorePhoto::effectProperties() const
{
    const Value v = valueForKey(R::kEffectProperties);
    return v.isDictionary() ? v : Value::dictionary();
}

void CorePhoto::setEffectProperties(const Value &effects)
{
    // Effects from the inspector or another program are checked like any record value.
    store({{R::kEffectProperties, effects.isNull() ? Value() : R::checkedValue(R::kEffectProperties, effects)}},
          unsigned(R::redrawLevelForKey(R::kEffectProperties)));
}

std::string CorePhoto::photoSource() const
{
    const Value v = valueForKey(R::kPhotoSource);
    return v.isString() ? v.string() : std::string();
}

void CorePhoto::setIsTemplate(bool isTemplate) { d->isTemplate.store(isTemplate); }
bool CorePhoto::isTemplate() const { return d->isTemplate.load(); }
void CorePhoto::setUseLowQualitySource(bool low) { d->useLowQualitySource.store(low); }
bool CorePhoto::useLowQualitySource() const { return d->useLowQualitySource.load(); }

// ── Invalidation and updates ──

void CorePhoto::setPrepareReRendering(unsigned level)
{
    SurfaceLock lock(*this);
    if (level >= 2)
        d->selectionFilter.reset();
    if (level >= 3)
        d->cachedRendering = Image();
    if (level >= 4) {
        d->cachedTextRendering = Image();
        d->lastCaptionKey.reset();
        d->lastCaption = Image();
        d->forgetAheadCaption();
    }
    if (level >= 8) {
        d->cachedImage = Image();
        d->fullImage = Image();
    }
}

void CorePhoto::photoIsUserAltered()
{
    std::lock_guard lock(d->recordMutex);
    d->properties.remove(R::kSpyDate);
}

void CorePhoto::updateWithProperties(const Value &record)
{
    PhotoRecordValidation checked = R::validate(record);
    checked.log("an update");
    if (!checked.record.isDictionary())
        return;
    Value &next = checked.record;
    R::boundCaptionOf(next); // as the setter holds it
    {
        SurfaceLock lock(*this);
        const Value mine = properties();
        auto differs = [&](std::string_view key) { return next[key].isNull() || next[key] != mine[key]; };
        // Number and boolean keys; a missing value is passed as 0 or NO.
        auto updateNumber = [&](std::string_view key, void (CorePhoto::*setter)(float)) {
            if (differs(key))
                (this->*setter)(next[key].floatValue());
        };
        auto updateFlag = [&](std::string_view key, void (CorePhoto::*setter)(bool)) {
            if (differs(key))
                (this->*setter)(next[key].boolValue());
        };
        // Object keys: a missing value removes the key.
        auto updateObject = [&](std::string_view key) {
            if (differs(key))
                store({{key, next[key]}}, unsigned(R::redrawLevelForKey(key)));
        };
        updateNumber(R::kX, &CorePhoto::setX);
        updateNumber(R::kY, &CorePhoto::setY);
        updateNumber(R::kAlpha, &CorePhoto::setAlpha);
        updateNumber(R::kPanX, &CorePhoto::setPanX);
        updateNumber(R::kPanY, &CorePhoto::setPanY);
        updateNumber(R::kRotation, &CorePhoto::setRotation);
        updateNumber(R::kSize, &CorePhoto::setSize);
        updateNumber(R::kZoom, &CorePhoto::setZoom);
        updateNumber(R::kSourceRotate, &CorePhoto::setSourceRotate);
        updateNumber(R::kRatio, &CorePhoto::setRatio);
        updateNumber(R::kFrameSize, &CorePhoto::setFrameSize);
        updateObject(R::kFrameColor);
        updateFlag(R::kShowCaption, &CorePhoto::setShowCaption);
        updateObject(R::kCaption);
        updateObject(R::kFontName);
        updateObject(R::kFontColor);
        updateFlag(R::kCaption3d, &CorePhoto::setCaption3d);
        updateFlag(R::kCaptionShadow, &CorePhoto::setCaptionShadow);
        updateFlag(R::kCaptionOnImage, &CorePhoto::setCaptionOnImage);
        updateNumber(R::kCaptionPosition, &CorePhoto::setCaptionPosition);
        updateNumber(R::kCaptionSize, &CorePhoto::setCaptionSize);
        updateObject(R::kEffectProperties);
        // The shadow's colour and thickness are set together, each compared with the element's
        // value at that moment: after one call the other key is equal too.
        for (std::string_view key : {R::kShadowColor, R::kShadowThickness})
            if (next[key].isNull() || next[key] != valueForKey(key))
                setShadowColorThickness(colorIn(next, R::kShadowColor), next[R::kShadowThickness].floatValue());

        if (next[R::kPhotoSource].isNull() || next[R::kPhotoSource] != mine[R::kPhotoSource]) {
            {
                std::lock_guard guard(d->recordMutex);
                if (next[R::kPhotoSource].isNull())
                    d->properties.remove(R::kPhotoSource);
                else
                    d->properties.set(R::kPhotoSource, next[R::kPhotoSource]);
            }
            dropCaches();
        }
    }
    setRequiresRendering();
}

void CorePhoto::updateWithImportedPhotoSource(const ValueArray &importResults)
{
    if (!importResults.empty()) {
        const Value &result = importResults.front();
        {
            SurfaceLock lock(*this);
            const Value &target = result["targetFileName"];
            if (target.isString()) {
                std::lock_guard guard(d->recordMutex);
                d->properties.set(R::kPhotoSource, target);
                d->properties.set(R::kImported, Value(true));
            } else {
                Log::logf("Import result without a target file name (%s); picture kept",
                          target.debugDescription().c_str());
            }
            if (result["caption"].isString())
                setCaption(result["caption"].string());
            const Value &details = result["details"];
            if (details.isDictionary()) {
                if (details["_zoom"].isNumber())
                    setZoom(details["_zoom"].floatValue());
                if (details["_panX"].isNumber())
                    setPanX(details["_panX"].floatValue());
                if (details["_panY"].isNumber())
                    setPanY(details["_panY"].floatValue());
            }
            setPrepareReRendering(R::kLevelNewSource);
        }
        setRequiresRendering();
        std::shared_ptr<KyCoreSurface> s = surface();
        if (s && UserDefaults::standard().boolForKey("editorEffects")) {
            auto drop = std::make_shared<KyCoreWaterDropEffect>(s);
            s->addCoreElementOnLayer(drop, 11);
            const KySize size = s->surfaceBounds().size;
            drop->setEffectOrigin(KyPoint(x() * size.width, y() * size.height));
            drop->setRadius(50);
            drop->startEffectWithDelay(0.5);
        }
    }
    notifyUpdated();
    notifySettingsRead();
    photoIsUserAltered();
}

// ── Picture ──

Image CorePhoto::image() const
{
    SurfaceLock lock(*this);
    if (d->cachedImage.isNull() || !d->picture || d->pictureBox.isEmpty())
        return d->cachedImage;
    const QSize natural = d->picture->naturalSize();
    const Rect e = d->cachedImage.extent();
    if (!natural.isValid() || (e.width >= natural.width() && e.height >= natural.height()))
        return d->cachedImage;
    if (d->fullImage.isNull()) {
        const float turn = properties()[R::kSourceRotate].floatValue();
        const auto full = CorePhotoPictures::shared().picture({d->picture->file(), QSize(), turn > 0 ? turn : 0}, false);
        Image picture = full ? full->take() : Image();
        if (picture.isNull())
            return d->cachedImage;
        d->fullImage = turn > 0 ? KyCoreUtils::rotateImageBy(picture, turn) : picture;
    }
    return d->fullImage;
}

bool CorePhoto::usesSmallCopy() const
{
    std::shared_ptr<KyCoreSurface> s = surface();
    return useLowQualitySource() || (s && s->coreSurfaceQuality() == 2);
}

void CorePhoto::loadImage()
{
    SurfaceLock lock(*this);
    Image picture;
    if (isTemplate()) {
        picture = CorePhotoTemplate::templateImage();
        d->picture.reset();
        d->pictureBox = QSize();
    } else {
        const Value record = properties();
        const QString file = pictureFile(record, usesSmallCopy());
        // A photo drawn larger than its picture was read for reads it again, with room to grow.
        const float headroom = d->cachedImage.isNull() ? 1.0f : 1.25f;
        const CorePhotoPictures::Need need = pictureNeed(file, record, geometryForLoad(file), surface() != nullptr, headroom);
        std::shared_ptr<CorePhotoPictures::Picture> wanted = CorePhotoPictures::shared().picture(need, false);
        d->picture = wanted;
        d->pictureBox = need.box;
        if (wanted) {
            picture = wanted->take();
            const QSize natural = wanted->naturalSize();
            if (!picture.isNull() && natural.isValid() && natural.height() > 0)
                d->sourceAspect.store(float(natural.width()) / float(natural.height()));
        }
        if (picture.isNull() && !file.isEmpty()) {
            // Read again here, which also reports why it fails.
            d->picture.reset();
            d->pictureBox = QSize();
            if (d->problems) {
                QString reason;
                picture = ImageIO::readSilently(file, &reason);
                if (picture.isNull())
                    d->problems->add("image: cannot read: " + reason.toStdString(), "\"" + file.toStdString() + "\"");
            } else {
                picture = KyCoreUtils::importImageFromUrl(QUrl::fromLocalFile(file));
            }
        }
        if (picture.isNull() || picture.extent().isEmpty()) {
            picture = CorePhotoRendering::failureImage();
            d->picture.reset();
        } else {
            const float turn = record[R::kSourceRotate].floatValue();
            if (turn > 0)
                picture = KyCoreUtils::rotateImageBy(picture, turn);
        }
    }
    d->cachedImage = picture;
    d->fullImage = Image();
    if (!d->picture) {
        const Rect e = picture.extent();
        d->sourceAspect.store(e.height > 0 ? float(e.width / e.height) : 0.0f);
    }
    notifySettingsRead();
}

PhotoGeometry CorePhoto::geometryForLoad(const QString &file) const
{
    // The source's shape decides the photo's shape: learnt from the file's header when no
    // picture has been loaded yet.
    const Value record = properties();
    if (record[R::kRatio].floatValue() == R::kRatioSource && !(d->sourceAspect.load() > 0) && !file.isEmpty()) {
        QSize n = ImageIO::orientedSize(file);
        const float turn = record[R::kSourceRotate].floatValue();
        if (int(std::lround(turn / 90)) % 2 != 0)
            n.transpose();
        if (n.isValid() && n.height() > 0)
            d->sourceAspect.store(float(n.width()) / float(n.height()));
    }
    return geometry();
}

bool CorePhoto::pictureTooSmall(const PhotoGeometry &g) const
{
    if (!d->picture || d->pictureBox.isEmpty())
        return false;
    const QSize box = pictureNeed(d->picture->file(), properties(), g, true).box;
    return box.width() > d->pictureBox.width() || box.height() > d->pictureBox.height();
}

// ── Geometry and rendering ──

PhotoGeometry CorePhoto::geometry() const
{
    Value record = properties();
    if (record[R::kSize].floatValue() > kMaxDrawnSize)
        record.set(R::kSize, Value(kMaxDrawnSize));
    return PhotoGeometry::forRecord(record, drawingSize(*this), d->sourceAspect.load());
}

bool CorePhoto::showsOnSurface(const QString &file) const
{
    const std::shared_ptr<KyCoreSurface> s = surface();
    if (!s || isSelected() || isDropHovering())
        return true; // the selection's marks reach beyond the photo
    const PhotoGeometry g = geometryForLoad(file);
    const Value record = properties();
    if (record[R::kRatio].floatValue() == R::kRatioSource && !(d->sourceAspect.load() > 0))
        return true; // its shape is not known yet
    const Rect footprint =
        CorePhotoRendering::placed(CorePhotoRendering::frameWithShadow(g, colorIn(record, R::kFrameColor),
                                                                       colorIn(record, R::kShadowColor)),
                                   g, 1)
            .extent();
    return !footprint.intersected(Rect(s->shownBounds())).isEmpty();
}

void CorePhoto::fillShadowDefault()
{
    // A photo stored without a shadow is drawn with the default one (and keeps it).
    std::lock_guard guard(d->recordMutex);
    if (d->properties[R::kShadowColor].isNull()) {
        d->properties.set(R::kShadowColor, ColorCodec::toValue(KyColor{0, 0, 0, 1}));
        d->properties.set(R::kShadowThickness, Value(0.5f));
    }
}

Image CorePhoto::captionTextImage(const PhotoGeometry &g, const Value &record)
{
    // The text is drawn where it lies, so the one kept is taken again only for the same key: a
    // caption on the picture moved to another position is drawn anew.
    CaptionKey key = captionKey(g, record);
    Image text;
    if (d->lastCaptionKey == key) {
        text = d->lastCaption;
    } else {
        bool drawn = false;
        if (d->aheadKey == key) {
            try {
                text = d->aheadCaption.get();
                drawn = true;
            } catch (...) {
                // Drawn here again, which reports the failure as it comes.
            }
        }
        d->forgetAheadCaption();
        if (!drawn)
            text = drawCaption(key, g);
        d->lastCaptionKey = std::move(key);
        d->lastCaption = text;
    }
    if (doCache())
        d->cachedTextRendering = text;
    return text;
}

namespace {

// The caption's place; the position counts on the picture only.
CorePhotoRendering::CaptionPlace captionPlace(const Value &record)
{
    const bool onPicture = record[R::kCaptionOnImage].boolValue();
    return {record[R::kCaptionSize].floatValue(), onPicture,
            onPicture ? record[R::kCaptionPosition].floatValue() : 0.0f};
}

} // namespace

CaptionKey CorePhoto::captionKey(const PhotoGeometry &g, const Value &record) const
{
    // Only the lines the caption's area shows are laid out, and they are drawn at the size they
    // show at: a long caption costs what the lines shown cost.
    Private::ShownCaption from{caption(), fontName(),
                               CaptionArea{g.captionFontSize, g.F, g.strip, g.outerW, g.outerH, captionPlace(record)}};
    if (d->shownFor != from) {
        d->shown = CorePhotoRendering::captionShown(CorePhotoRendering::captionText(from.caption), from.font, g,
                                                    from.area.place);
        d->shownFor = std::move(from);
    }
    return CaptionKey{d->shown, d->shownFor->font, d->shownFor->area, colorIn(record, R::kFontColor),
                      record[R::kCaption3d].boolValue(), record[R::kCaptionShadow].boolValue()};
}

Image CorePhoto::drawCaption(const CaptionKey &key, const PhotoGeometry &g)
{
    return CorePhotoRendering::placedCaption(CorePhotoRendering::captionDrawing(key.text, key.font, key.area.fontSize,
                                                                                key.color, key.threeD, key.shadow, g,
                                                                                key.area.place),
                                             g, key.area.place);
}

// What the render below draws, told from the photo's geometry and record without its picture:
// the frame and shadow, the picture's box (the picture and its effects are cropped to it) and the
// caption (in the strip: cropped to the strip's box; on the picture: placed as drawn), turned and
// placed. Opaque: the frame when it is drawn in an opaque colour, else the picture's box (its black
// backing lies below the picture), shrunk by the pixels whose samples reach its edge, and the
// largest upright rectangle inside it once turned. A photo drawn faded, selected or hovered by a
// drop, or whose shape waits for its picture, answers none.
std::optional<KyCoreElement::Coverage> CorePhoto::coverage()
{
    SurfaceLock lock(*this);
    fillShadowDefault();
    if (!surface() || isSelected() || isDropHovering())
        return std::nullopt;
    const QString file = pictureFile(properties(), usesSmallCopy());
    const Value record = properties();
    if (record[R::kRatio].floatValue() == R::kRatioSource && d->cachedImage.isNull())
        return std::nullopt; // the shape is the picture's, known once it is loaded
    if (!showsOnSurface(file))
        return Coverage{}; // nothing of it on the part of the surface shown
    const PhotoGeometry g = geometry();
    const std::optional<KyColor> frameColor = colorIn(record, R::kFrameColor);
    Rect local = CorePhotoRendering::frameWithShadow(g, frameColor, colorIn(record, R::kShadowColor)).extent();
    const Rect pictureRect(0, 0, g.w, g.h);
    local = local.united(pictureRect);
    if (g.captionVisible) {
        if (record[R::kCaptionOnImage].boolValue()) {
            const Image text = captionTextImage(g, record);
            if (!text.isNull())
                local = local.united(text.extent());
        } else {
            local = local.united(CorePhotoRendering::captionStripBox(g, record[R::kCaptionSize].floatValue()));
        }
    }
    if (local.isEmpty() || local.isInfinite())
        return std::nullopt;
    // A cached photo is drawn from its whole pixels.
    local = PixelRect::enclosing(local).toRect();
    Coverage c;
    c.extent = CorePhotoRendering::placed(KyCoreUtils::emptyCoreImageWithExtent(local), g, 1).extent();
    if (record[R::kAlpha].floatValue() < 1)
        return c;
    const bool frameDrawn = g.F > 1 || (g.F >= 1 && !(g.shadowRadius > 1));
    const bool frameOpaque = frameDrawn && CorePhotoRendering::filterColor(frameColor).alpha >= 1;
    const Rect opaque = (frameOpaque ? Rect(g.frameRect()) : pictureRect).insetBy(2, 2);
    if (opaque.isEmpty())
        return c;
    c.opaque = CorePhotoRendering::uprightInside(opaque, CorePhotoRendering::placement(g));
    return c;
}

// Without caching a photo's image is a recipe over the picture and the caption it holds anyway, so
// it is kept too (never its pixels) until the photo changes or drops its caches: a layer composed
// again finds the photo unchanged and redraws only where something else changed, and the switch
// to caching (live updates) renders nothing until the photo itself changes.
Image CorePhoto::renderElement()
{
    SurfaceLock lock(*this);
    if (!requiresRendering() && !d->lastRecipe.isNull())
        return d->lastRecipe;
    Image image = KyCoreElement::renderElement();
    d->lastRecipe = doCache() ? Image() : image;
    return image;
}

Image CorePhoto::render()
{
    SurfaceLock lock(*this);
    fillShadowDefault();
    if (!showsOnSurface(pictureFile(properties(), usesSmallCopy())))
        return Image();
    const bool caching = doCache();
    Image composed = caching ? d->cachedRendering : Image();
    // A kept rendering is placed as it is, without its picture: every change that needs the
    // picture again drops it. Otherwise the geometry the picture was checked against is the one
    // drawn, unless the picture is loaded (which may learn the photo's shape).
    PhotoGeometry g;
    if (!composed.isNull()) {
        g = geometry();
    } else if (d->cachedImage.isNull() || pictureTooSmall(g = geometry())) {
        loadImage();
        g = geometry();
    }
    const Value record = properties();
    if (composed.isNull()) {
        // A delegate answering the load may have changed the photo again; draw what was loaded.
        const Image source = d->cachedImage.isNull() ? CorePhotoRendering::failureImage() : d->cachedImage;
        const Rect pictureRect(0, 0, g.w, g.h);
        Image photo = CorePhotoRendering::frameWithShadow(g, colorIn(record, R::kFrameColor),
                                                          colorIn(record, R::kShadowColor));
        Image picture = CorePhotoRendering::croppedPicture(source, g, record[R::kZoom].floatValue(),
                                                           record[R::kPanX].floatValue(), record[R::kPanY].floatValue());
        picture = CorePhotoRendering::effectedPicture(picture, effectProperties(), pictureRect);
        photo = CorePhotoRendering::pictureOverFrame(picture, photo, g);

        if (g.captionVisible) {
            // None when the text cannot be drawn (embossed text without its shading texture).
            const Image text = captionTextImage(g, record);
            if (!text.isNull())
                photo = KyCoreUtils::composeImageOverImage(text, photo);
        }
        composed = KyCoreUtils::flattenCoreImage(photo);
        if (caching) {
            composed = CorePhotoRendering::rasterized(composed);
            d->cachedRendering = composed;
        } else {
            composed = CorePhotoRendering::onPixelGrid(composed);
        }
    }

    Image out = CorePhotoRendering::placed(composed, g, record[R::kAlpha].floatValue());
    const bool dropHovering = isDropHovering();
    if (isSelected() || dropHovering) {
        if (!d->selectionFilter)
            d->selectionFilter = std::make_shared<CorePhotoSelectionFilter>(g.outerW, g.outerH, g.w, g.h, g.rotation);
        const Image overlay = dropHovering ? d->selectionFilter->coreResultWithDropStateAndAlpha(0.5f)
                                           : d->selectionFilter->coreResult();
        out = KyCoreUtils::composeImageOverImage(KyCoreUtils::moveImageByXByY(overlay, g.cx, g.cy), out);
    }
    return out;
}

// ── Hooks ──

void CorePhoto::readAhead()
{
    SurfaceLock lock(*this);
    const QString file = pictureFile(properties(), usesSmallCopy());
    if (!showsOnSurface(file))
        return;
    // The caption's text (some milliseconds of outlines a photo) is drawn on Qt's global thread
    // pool too, so that the photos' captions are drawn side by side rather than one render after
    // the other's.
    const Value record = properties();
    const PhotoGeometry g = geometry();
    if (g.captionVisible) {
        CaptionKey key = captionKey(g, record);
        if (d->lastCaptionKey != key && d->aheadKey != key) {
            d->aheadWanted = std::make_shared<char>(0);
            auto job = std::make_shared<std::packaged_task<Image()>>(
                [key, g, wanted = std::weak_ptr<char>(d->aheadWanted)] {
                    return wanted.expired() ? Image() : drawCaption(key, g);
                });
            d->aheadCaption = job->get_future().share();
            d->aheadKey = std::move(key);
            QThreadPool::globalInstance()->start([job] { (*job)(); });
        }
    }
    if (!d->cachedImage.isNull() || isTemplate())
        return;
    const CorePhotoPictures::Need need = pictureNeed(file, properties(), geometryForLoad(file), true);
    if (d->picture && d->picture->file() == file && d->pictureBox == need.box)
        return;
    d->picture = CorePhotoPictures::shared().picture(need, true);
    d->pictureBox = need.box;
}

void CorePhoto::surfaceBoundsUpdated()
{
    KyCoreElement::surfaceBoundsUpdated();
    setPrepareReRendering(R::kLevelSurfaceResized);
}

bool CorePhoto::hit(KyPoint point)
{
    return PhotoManipulation::hit(geometry(), point, isSelected());
}

void CorePhoto::dropHoveringStateChanged()
{
    setPrepareReRendering(1);
    setRequiresRendering();
}

void CorePhoto::mouseDown(KyPoint point)
{
    KyCoreElement::mouseDown(point);
    d->mouseDown = PhotoManipulation::mouseDown(properties(), geometry(), point);
}

void CorePhoto::mouseUp() { KyCoreElement::mouseUp(); }

void CorePhoto::mouseDragged(KyPoint point)
{
    const PhotoDragStep step = PhotoManipulation::mouseDragged(d->mouseDown, point, drawingSize(*this));
    switch (step.gesture) {
    case PhotoGesture::None:
        break;
    case PhotoGesture::Moving:
        if (step.position)
            setXAndY(step.position->x, step.position->y);
        break;
    case PhotoGesture::Resizing:
        if (step.size)
            setSize(*step.size);
        notifySettingsRead();
        break;
    case PhotoGesture::Rotating:
        if (step.rotation)
            setRotation(*step.rotation);
        notifySettingsRead();
        break;
    }
}

void CorePhoto::selectedStateChanged()
{
    setDoCache(!isSelected());
    setPrepareReRendering(1);
    setRequiresRendering();
}

void CorePhoto::dropSourcesOfRendering()
{
    SurfaceLock lock(*this);
    if (!doCache() || d->cachedRendering.isNull())
        return;
    d->forgetSources();
}

void CorePhoto::dropCaches()
{
    SurfaceLock lock(*this);
    d->selectionFilter.reset();
    d->cachedRendering = Image();
    d->forgetSources();
    KyCoreElement::dropCaches();
}

// ── For tests ──

Image CorePhoto::cachedRendering() const
{
    SurfaceLock lock(*this);
    return d->cachedRendering;
}

Image CorePhoto::drawnPicture() const
{
    SurfaceLock lock(*this);
    return d->cachedImage;
}

Image CorePhoto::cachedTextRendering() const
{
    SurfaceLock lock(*this);
    return d->cachedTextRendering;
}

std::shared_ptr<const CorePhotoSelectionFilter> CorePhoto::selectionFilter() const
{
    SurfaceLock lock(*this);
    return d->selectionFilter;
}

PhotoGesture CorePhoto::gesture() const { return d->mouseDown.gesture; }

} // namespace vistrel
