/*
 * Runs the pointer's star trail. animate() runs on the effect's thread: it reads the pointer, then
 * ages, moves and rebirths the six particles. render() runs in the draw pass and stacks one
 * pre-scaled star picture per particle into a single picture placed in view coordinates. Both take
 * the surface lock through lockOf, so they never interleave, and particles() and
 * lastPointerLocation() copy the state under the same lock. The star pictures are built by
 * loadStars() on the first render that needs one, then kept in starImage_.
 */
#include "toolbox/KyCoreStarEffectPointer.h"

#include "platform/foundation/Random.h"
#include "platform/image/Filter.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"
#include "toolbox/KyTimeSource.h"

#include <cmath>
#include <mutex>

namespace vistrel {

namespace {

// A draw u in [0, 1).
float uniform() { return static_cast<float>(static_cast<double>(Random::next()) / 2147483648.0); }

// The surface lock of an element's surface, when it has one.
std::unique_lock<std::recursive_mutex> lockOf(const std::shared_ptr<KyCoreSurface> &surface)
{
    // Without a surface the lock is empty and the caller runs unlocked. The mutex is recursive, so
    // a caller that already holds the surface lock can take it again.
    return surface ? std::unique_lock(surface->surfaceLock()) : std::unique_lock<std::recursive_mutex>();
}

Image transformed(const Image &image, const AffineTransform &t)
{
    auto f = Filter::filterWithName("CIAffineTransform");
    // When the filter cannot be made, the image comes back untransformed rather than empty.
    if (!f)
        return image;
    f->setValueForKey(image, "inputImage");
    f->setValueForKey(t, "inputTransform");
    return f->outputImage();
}

constexpr double kRestSeconds = 2.0;

} // namespace

KyCoreStarEffectPointer::KyCoreStarEffectPointer(std::shared_ptr<KyCoreSurface> surface)
    : KyCoreEffect(std::move(surface))
{
    setFps(15);
}

KyCoreStarEffectPointer::~KyCoreStarEffectPointer() = default;

Image KyCoreStarEffectPointer::starSprite() const { return KyCoreUtils::bundleCIImageWithName("star.tif"); }

void KyCoreStarEffectPointer::loadStars()
{
    // With no sprite, starImage_[1] stays null, so renderStarWithScale tries loadStars again on
    // each later call.
    const Image sprite = starSprite();
    if (sprite.isNull())
        return;
    const Rect extent = sprite.extent();
    // Centring the sprite on the origin makes the scaling and rotation below turn about its middle
    // instead of its lower-left corner.
    const Image centred = transformed(sprite, AffineTransform::translation(-extent.width / 2, -extent.height / 2));
    for (int i = 1; i <= kStarSizes; ++i) {
        const double s = double(i) / kStarSizes;
        Image star = centred;
        if (auto scale = Filter::filterWithName("CILanczosScaleTransform")) {
            scale->setDefaults();
            scale->setValueForKey(star, "inputImage");
            scale->setValueForKey(float(s), "inputScale");
            star = scale->outputImage();
        }
        // Slot 0 is never filled. For example, i = 10 gives s = 0.5, a half-size star turned by 72
        // degrees.
        starImage_[size_t(i)] = transformed(star, AffineTransform::rotationDegrees(s * 360.0 / 2.5));
    }
}

Image KyCoreStarEffectPointer::renderStarWithScale(float size)
{
    if (size < 0.05f)
        return Image();
    if (starImage_[1].isNull())
        loadStars();
    // The size picks a slot by truncation, capped at 20 and raised to at least 1. For example,
    // 0.37 becomes 7.4, then 7, the 0.35 star; 0.05 maps to slot 1 and 1.0 to slot 20.
    const int i = std::min(kStarSizes, static_cast<int>(std::trunc(kStarSizes * size)));
    return starImage_[size_t(std::max(i, 1))];
}

Image KyCoreStarEffectPointer::renderImageOverImageMoveBottomByXY(const Image &image, const Image &bottom, double x,
                                                                  double y)
{
    const Image moved = transformed(bottom, AffineTransform::translation(x, y));
    auto over = Filter::filterWithName("CISourceOverCompositing");
    // Without the compositing filter, the moved picture is dropped and `image` is returned alone.
    if (!over)
        return image;
    over->setValueForKey(image, "inputImage");
    over->setValueForKey(moved, "inputBackgroundImage");
    return over->outputImage();
}

void KyCoreStarEffectPointer::updateLastMovement() { lastMovement_ = KyTimeSource::now(); }

double KyCoreStarEffectPointer::lastMovement() const
{
    // A pointer that never moved counts as resting for 100 s, which is more than kRestSeconds, so
    // the first births use random sizes.
    return lastMovement_ ? KyTimeSource::now() - *lastMovement_ : 100.0;
}

bool KyCoreStarEffectPointer::animate()
{
    std::shared_ptr<KyCoreSurface> s = surface();
    std::unique_lock lock = lockOf(s);
    const KyPoint old = pointerLocation_;
    if (s) {
        if (std::optional<KyPoint> p = s->pointerLocation())
            pointerLocation_ = *p;
    }
    // The first reading after the start position (0, 0) is not counted as a move.
    const bool moved = !(pointerLocation_ == old) && !(old == KyPoint(0, 0));
    // `stale` is read before updateLastMovement, so it describes the rest that this move ends;
    // `recent` is read after and is true on the moving step.
    const bool stale = lastMovement() >= kRestSeconds;
    if (moved)
        updateLastMovement();
    const bool recent = lastMovement() < kRestSeconds;

    bool alive = false;
    for (Particle &p : particles_) {
        // Liveness is judged before shrinking, so a star that dies on this step still keeps the
        // effect running for one more frame.
        if (p.size >= 0.3f)
            alive = true;
        // For example, with deterioration 0.95 the size falls by 0.9025 per step, from 1 to below
        // 0.3 after 12 steps, about 0.8 s at 15 fps.
        p.size = p.size * p.deterioration * p.deterioration;
        p.location.x += 2 * p.direction;
        // y is up, so a star falls 6 points per step with gravity 3.
        p.location.y -= 2 * p.gravity;
        if (p.size < 0.3f) {
            if (recent) {
                p.size = 1.0f;
                p.deterioration = 0.9f + 0.075f * uniform();
                if (stale)
                    p.size = 0.05f + 0.95f * uniform();
                p.gravity = 3.0f;
                p.direction = 4 * uniform() - 2;
                p.location = KyPoint(pointerLocation_.x + 5 + 2 * p.direction, pointerLocation_.y - 10 - 10 * uniform());
            } else {
                // Size 0 stays 0 under the multiplication, so a dead star is only reborn through
                // this branch on a later recent move.
                p.size = 0;
            }
        }
    }
    return moved || alive;
}

Image KyCoreStarEffectPointer::render()
{
    std::unique_lock lock = lockOf(surface());
    Image picture = KyCoreUtils::emptyCoreImage();
    for (const Particle &p : particles_) {
        const Image star = renderStarWithScale(p.size);
        if (!star.isNull())
            picture = renderImageOverImageMoveBottomByXY(picture, star, p.location.x - pointerLocation_.x,
                                                         p.location.y - pointerLocation_.y);
    }
    return transformed(picture, AffineTransform::translation(pointerLocation_.x, pointerLocation_.y));
}

std::array<KyCoreStarEffectPointer::Particle, KyCoreStarEffectPointer::kParticles>
KyCoreStarEffectPointer::particles() const
{
    std::unique_lock lock = lockOf(surface());
    // Returns a copy taken under the lock, so the caller sees one consistent step.
    return particles_;
}

KyPoint KyCoreStarEffectPointer::lastPointerLocation() const
{
    std::unique_lock lock = lockOf(surface());
    return pointerLocation_;
}

} // namespace vistrel
