#include "toolbox/KyCoreVideoGrabberElement.h"

#include "platform/camera/KyCoreSequenceGrabber.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "toolbox/KyCoreException.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

namespace vistrel {

namespace {
const char *const kInvalidConstructor = "Invalid constructor use initWithSurface:width:";
} // namespace

KyCoreVideoGrabberElement::KyCoreVideoGrabberElement(std::shared_ptr<KyCoreSurface> surface, float width)
    : KyCoreEffect(std::move(surface)), width_(width)
{
}

KyCoreVideoGrabberElement::KyCoreVideoGrabberElement(std::shared_ptr<KyCoreSurface> surface)
    : KyCoreEffect(std::move(surface)), width_(0)
{
    throw KyCoreException(kInvalidConstructor, kInvalidConstructor);
}

KyCoreVideoGrabberElement::~KyCoreVideoGrabberElement()
{
    // Before any member goes: a callback still in progress on the capture thread reads them.
    endCapture();
}

bool KyCoreVideoGrabberElement::startCapture()
{
    std::lock_guard lock(captureMutex_);
    if (grabber_)
        return false;
    grabber_ = std::make_unique<KyCoreSequenceGrabber>(width_);
    generation_.fetch_add(1);
    // The grabber does not use a window, so none is looked up for it.
    return grabber_->startWithDelegateAndWindow(this, nullptr);
}

void KyCoreVideoGrabberElement::endCapture()
{
    std::lock_guard lock(captureMutex_);
    if (!grabber_)
        return;
    // Returns once the capture thread has finished its last callback; that callback takes none of
    // the locks a caller may hold here (the capture mutex, the surface lock).
    grabber_->stop();
    grabber_.reset();
}

bool KyCoreVideoGrabberElement::isCapturing() const
{
    std::lock_guard lock(captureMutex_);
    return grabber_ != nullptr;
}

bool KyCoreVideoGrabberElement::hasVideoFrame() const
{
    std::lock_guard lock(captureMutex_);
    return !videoFrame_.isNull();
}

Image KyCoreVideoGrabberElement::videoFrame() const
{
    {
        std::lock_guard lock(captureMutex_);
        if (!videoFrame_.isNull())
            return videoFrame_;
    }
    // Outside the capture mutex: the surface's bounds are read under the surface lock, which is
    // taken before the capture mutex, never after.
    std::shared_ptr<KyCoreSurface> s = surface();
    const Rect bounds = s ? Rect(s->surfaceBounds()) : Rect{};
    return KyCoreUtils::emptyCoreImageWithExtentAndColor(bounds, Color(0, 0, 0, 1));
}

void KyCoreVideoGrabberElement::replaceVideoFrame(const Image &frame)
{
    if (frame.isNull())
        return;
    {
        std::lock_guard lock(captureMutex_);
        videoFrame_ = frame;
    }
    setRequiresRendering();
}

void KyCoreVideoGrabberElement::receiveFrameOfCapture(const Image &frame, std::uint64_t generation)
{
    if (frame.isNull())
        return;
    {
        // Checked and kept in one step, so that nothing is kept once endCapture has returned.
        std::lock_guard lock(captureMutex_);
        if (!grabber_ || generation_.load() != generation)
            return;
        videoFrame_ = frame;
    }
    setRequiresRendering();
}

void KyCoreVideoGrabberElement::sequenceGrabberReceivedFrame(KyCoreSequenceGrabber &, const CameraFrame &frame)
{
    if (frame.isNull())
        return;
    // The frame's capture: starts wait for a running stop (the capture mutex), so the counter
    // still names the capture this callback belongs to.
    const std::uint64_t generation = generation_.load();
    // The one conversion of the frame's pixels, here rather than on the main thread.
    Image image = Image::fromQImage(frame.image());
    std::weak_ptr<KyCoreElement> weakSelf = weak_from_this();
    runOnMain(
        [weakSelf = std::move(weakSelf), image = std::move(image), generation] {
            if (std::shared_ptr<KyCoreElement> self = weakSelf.lock())
                static_cast<KyCoreVideoGrabberElement *>(self.get())->receiveFrameOfCapture(image, generation);
        },
        false);
}

Image KyCoreVideoGrabberElement::renderElement()
{
    std::shared_ptr<KyCoreSurface> s = surface();
    if (!s)
        return Image();
    std::lock_guard lock(s->surfaceLock());
    const bool debug = debugMode();
    const std::string name = debug ? description() : std::string();
    if (!requiresRendering() && hasCachedImage()) {
        if (debug)
            Log::logf("%s cached", name.c_str());
        return KyCoreElement::renderElement();
    }
    if (debug)
        Log::logf(requiresRendering() ? "%s requiresRendering" : "%s no cache mismatch", name.c_str());
    // Every result is kept as the cache, whatever the caching switch says: the base keeps it
    // while the switch is on, so it is turned on for this one call (under the surface lock, which
    // setDoCache also takes, so no other change of the switch is lost).
    const bool caching = doCache();
    setDoCache(true);
    Image image;
    try {
        image = KyCoreElement::renderElement();
    } catch (...) {
        setDoCache(caching);
        throw;
    }
    setDoCache(caching);
    if (debug)
        Log::logf(image.isNull() ? "%s didn't had result" : "%s had result", name.c_str());
    return image;
}

Image KyCoreVideoGrabberElement::render()
{
    throw KyCoreException("CoreVideoElement not implemented correctly",
                          "-(CIImage*)render method not implemented, [self videoFrame] will be available "
                          "within to access video frames");
}

void KyCoreVideoGrabberElement::removedFromSurface(KyCoreSurface &surface)
{
    KyCoreEffect::removedFromSurface(surface);
    endCapture();
}

bool KyCoreVideoGrabberElement::canGrab()
{
    return KyCoreSequenceGrabber::canGrab();
}

} // namespace vistrel
