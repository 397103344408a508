#pragma once
// CorePhoto: one photo on one rendering surface, the element that draws a photo record in both
// programs and in the exports. It keeps its own copy of the record, loads and caches the picture,
// offers a getter and a clamping setter per drawn key, renders the framed, shadowed, captioned and
// tilted print (CorePhotoRendering), answers hit tests and turns mouse drags into moves, resizes
// and turns (PhotoManipulation), and tells its delegate (CorePhotoDelegate) about every change.
//
// Records from outside (the constructor, updateWithProperties) are checked first
// (PhotoRecord::validate): wrong types and non-finite numbers give the key's default, numbers are
// brought into their setter ranges, problems are logged; the caption is held to
// PhotoRecord::kMaxCaptionBytes (cut on a character boundary) there as in setCaption, whatever
// path it comes by. A copy of the record holds every drawn key (missing ones get their defaults);
// other keys travel unchanged.
//
// Setters, in order: take the surface lock; apply the key's rule and store; drop caches by the
// key's redraw level (setPrepareReRendering); release the lock; ask for a render; tell the
// delegate corePhotoUpdated; remove "SpyDate" (a changed camera snapshot is no longer one).
//
// Caches (guarded by the surface lock), and what drops them (redraw level at least):
//   selection overlay builder  2      composed, unplaced photo  3 (kept only while caching is on)
//   caption text image         4      picture                   8 (frameSize and a resize: 9)
// A selected photo has caching off, so each render rebuilds it from the picture. A kept composed
// rendering is drawn without the picture, which dropSourcesOfRendering lets go of.
// Before its surface renders it (readAhead), the photo starts reading its picture file on Qt's
// global thread pool, so that a set's files are decoded side by side; the render takes that
// picture (the load, its notifications and any failure stay in the render, as without it). A photo
// that the photos above it hide entirely (coverage) is neither read nor drawn.
//
// Drawing size: the surface's render space (surfaceBounds; a viewport surface's virtual
// desktop), 0 x 0 without a surface. A size above kMaxDrawnSize is drawn and hit as kMaxDrawnSize:
// such a photo covers every surface already, and larger values would only overflow.
//
// Threads: render runs with the surface lock held (from the draw pass or a direct call); the
// setters, setPrepareReRendering, dropCaches, updateWithProperties and
// updateWithImportedPhotoSource take it themselves (it is recursive). properties() and the getters
// take only a small lock of the record and may be called from any thread, also during a render.
// Hit tests and mouse hooks come from the surface on the main thread.
#include "photo/PhotoGeometry.h"
#include "photo/PhotoManipulation.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/Value.h"
#include "toolbox/KyCoreElement.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

class CorePhotoSelectionFilter;
class ProblemTally;
struct CaptionKey;

class CorePhoto : public KyCoreElement {
public:
    // Copies, checks and completes `properties`; loads nothing yet. Make with std::make_shared.
    // With `problems` (a set loaded onto a surface, many photos at once), the record's issues and
    // any later failure to read its picture are counted there, by kind, instead of each logged on
    // its own line; the loader logs the tally.
    CorePhoto(const Value &properties, std::shared_ptr<KyCoreSurface> surface,
              std::shared_ptr<ProblemTally> problems = {});
    ~CorePhoto() override;

    static constexpr float kMaxDrawnSize = 10;

    // A copy of the record (what CorePhotoUtils::storeUpdatedCorePhoto takes).
    Value properties() const;

    // ── Record keys. A missing key reads as 0, false, "" or no colour. ──
    float x() const;
    void setX(float x);
    float y() const;
    void setY(float y);
    void setXAndY(float x, float y); // one notification
    float rotation() const;
    void setRotation(float degrees);
    float alpha() const;
    void setAlpha(float alpha);
    float size() const;
    void setSize(float size); // a value equal to the stored one changes nothing, tells nobody
    float ratio() const;
    void setRatio(float ratio);
    float sourceRotate() const;
    void setSourceRotate(float degrees);
    float frameSize() const;
    void setFrameSize(float frameSize);
    std::optional<KyColor> frameColor() const;
    void setFrameColor(std::optional<KyColor> color); // none removes the key
    bool showCaption() const;
    void setShowCaption(bool show);
    // For a template photo the localised "Template..." of table "photoset" instead.
    std::string caption() const;
    // Held to PhotoRecord::kMaxCaptionBytes (cut at a character boundary).
    void setCaption(const std::string &caption);
    bool caption3d() const;
    void setCaption3d(bool on);
    bool captionShadow() const;
    void setCaptionShadow(bool on);
    bool captionOnImage() const;
    void setCaptionOnImage(bool on);
    float captionPosition() const;
    void setCaptionPosition(float degrees);
    float captionSize() const;
    void setCaptionSize(float size);
    std::string fontName() const;
    void setFontName(const std::string &name);
    std::optional<KyColor> fontColor() const;
    void setFontColor(std::optional<KyColor> color);
    float zoom() const;
    void setZoom(float zoom);
    float panX() const;
    void setPanX(float pan);
    float panY() const;
    void setPanY(float pan);
    std::optional<KyColor> shadowColor() const;
    float shadowThickness() const;
    void setShadowColorThickness(std::optional<KyColor> color, float thickness);
    // An empty dictionary when the key is missing.
    Value effectProperties() const;
    void setEffectProperties(const Value &effects);
    std::string photoSource() const;

    // Take effect at the next picture load.
    void setIsTemplate(bool isTemplate);
    bool isTemplate() const;
    void setUseLowQualitySource(bool low);
    bool useLowQualitySource() const;

    // Drops caches by level (see the file comment), under the surface lock.
    void setPrepareReRendering(unsigned level);
    // Removes "SpyDate".
    void photoIsUserAltered();
    // Brings the photo in line with a newer record: every drawn key whose value differs goes
    // through its setter (a missing key as 0, false or none); a new "photosource" is stored and
    // the picture loaded again. A value that is not a dictionary is logged and changes nothing.
    void updateWithProperties(const Value &record);
    // Makes the first import result ("targetFileName", optional "caption" and "details" with
    // "_zoom", "_panX", "_panY") the photo's picture; with "editorEffects" on, a water drop marks
    // it. Always ends with corePhotoUpdated, corePhotoRequestSettingsRead and photoIsUserAltered.
    void updateWithImportedPhotoSource(const ValueArray &importResults);

    // The loaded picture at the file's own size (none before the first render). The photo draws
    // from a decode no larger than it is drawn; the full size is read when first asked for here.
    Image image() const;
    // Loads the picture: the template picture, the "-200.jpg" copy (low quality, or a surface at
    // quality 2) or "-600.jpg" copy of an imported photo, else the file "photosource" names (an
    // absolute path); the failure picture when it cannot be read; turned by sourceRotate when that
    // is above 0. Then corePhotoRequestSettingsRead.
    void loadImage();

    static void fixDefaultInPropertiesForKeyWithDefault(Value &properties, std::string_view key,
                                                        const Value &defaultValue);

    // The photo's geometry on its surface now.
    PhotoGeometry geometry() const;

    // ── KyCoreElement hooks ──
    // Also without caching, the last image is kept until the photo changes or drops its caches
    // (see the .cpp).
    Image renderElement() override;
    Image render() override;
    // What the photo draws on its surface, told without rendering it (see the .cpp).
    std::optional<Coverage> coverage() override;
    // Starts reading the picture file ahead of the render (see the .cpp).
    void readAhead() override;
    void surfaceBoundsUpdated() override;
    bool hit(KyPoint point) override;
    void mouseInStateChanged() override {}
    void dropHoveringStateChanged() override;
    void mouseDown(KyPoint point) override;
    void mouseUp() override;
    void mouseDragged(KyPoint point) override;
    void selectedStateChanged() override;
    void dropCaches() override;
    // A photo whose composed rendering is kept (caching on) gives up what it was composed from:
    // its decoded picture and its caption's image. It is drawn from the rendering until a change
    // drops that too, and only then reads its picture again. Does nothing without a rendering.
    void dropSourcesOfRendering();

protected:
    // For tests (through a test-only subclass).
    Image cachedRendering() const;
    Image cachedTextRendering() const;
    Image drawnPicture() const; // the picture as decoded for drawing
    std::shared_ptr<const CorePhotoSelectionFilter> selectionFilter() const;
    PhotoGesture gesture() const;

private:
    // The geometry the picture is read for (the source's shape learnt from the file's header
    // when it decides the photo's shape and nothing is loaded yet).
    PhotoGeometry geometryForLoad(const QString &file) const;
    // Whether the photo is drawn larger than its picture was read for.
    bool pictureTooSmall(const PhotoGeometry &g) const;
    // False when nothing of the photo (frame and shadow, turned and placed) falls on the part of
    // the surface its view shows, as for a photo lying wholly on another screen: such a photo is
    // neither read nor drawn there.
    bool showsOnSurface(const QString &file) const;

    // A photo stored without a shadow gets the default one (the render and coverage).
    void fillShadowDefault();
    // The caption's text image as drawn and placed on the photo (local space), kept for the next
    // render (none when it cannot be drawn); drawn ahead by readAhead when it could.
    Image captionTextImage(const PhotoGeometry &g, const Value &record);
    CaptionKey captionKey(const PhotoGeometry &g, const Value &record) const;
    static Image drawCaption(const CaptionKey &key, const PhotoGeometry &g);

    struct Private;
    std::unique_ptr<Private> d;

    Value valueForKey(std::string_view key) const;
    float number(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::optional<KyColor> color(std::string_view key) const;
    // The setter protocol for one or two keys (a null value removes the key).
    void store(std::initializer_list<std::pair<std::string_view, Value>> values, unsigned level);
    void setNumber(std::string_view key, float value);
    void notifyUpdated();
    void notifySettingsRead();
    // The "-200.jpg" copy is read rather than "-600.jpg".
    bool usesSmallCopy() const;
};

} // namespace vistrel
