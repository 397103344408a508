#pragma once
// KyCoreVideoGrabberElement: a surface element that shows live camera frames. It owns a
// KyCoreSequenceGrabber while capture is on, takes every frame the grabber delivers on its capture
// thread, hands it to the main thread without waiting and there keeps it as videoFrame() and marks
// itself for rendering. Subclasses draw in render(), reading videoFrame(); this class draws
// nothing itself (the editor's camera preview mirrors and fits the frame into its print).
//
//   capture thread ("VLReridevQueue")        main thread
//   sequenceGrabberReceivedFrame ──queued──▶ frame kept (unless capture ended meanwhile)
//   (BGRA pixels -> Image)                   setRequiresRendering ──▶ next draw pass: render()
//
// Lifecycle: capture is off after construction; startCapture() turns it on (a failed start still
// holds its grabber, so isCapturing() answers true until endCapture()); endCapture() turns it off.
// Being taken off the surface ends capture, as it ends the effect's thread; so does destruction.
// The last frame stays videoFrame() after capture ends.
//
// Frames and endCapture: once endCapture() has returned no frame reaches videoFrame() any more,
// also none that was already queued for the main thread; a frame the grabber delivers after a new
// startCapture() belongs to the new capture only.
//
// Threads: startCapture, endCapture and isCapturing may be called from any thread, also with the
// surface lock held (the surface calls removedFromSurface under it): the capture thread never
// takes the surface lock and never waits for the main thread. endCapture must not be called from
// inside sequenceGrabberReceivedFrame. videoFrame() may be read from any thread.
//
// Ownership: make the element with std::make_shared (frames reach only an element owned that way;
// a queued frame never keeps the element alive).
#include "platform/camera/KySequenceGrabberDelegate.h"
#include "toolbox/KyCoreEffect.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vistrel {

class KyCoreSequenceGrabber;

class KyCoreVideoGrabberElement : public KyCoreEffect, public KySequenceGrabberDelegate {
public:
    // The element on `surface`, capture off; `width` is handed to the grabber (callers give 640).
    KyCoreVideoGrabberElement(std::shared_ptr<KyCoreSurface> surface, float width);
    // Misuse: the element needs its capture width. Raises KyCoreException whose name and reason
    // are both "Invalid constructor use initWithSurface:width:".
    explicit KyCoreVideoGrabberElement(std::shared_ptr<KyCoreSurface> surface);
    // Ends capture first, then gives up the last frame.
    ~KyCoreVideoGrabberElement() override;

    // False and nothing else while a grabber is held. Otherwise makes a grabber of the width, keeps
    // it, starts it with this element as its delegate and answers whether capture runs; the
    // grabber stays held when the start failed (no camera).
    bool startCapture();
    // When a grabber is held: stops it and gives it up.
    void endCapture();
    // True while a grabber is held.
    bool isCapturing() const;
    float width() const { return width_; }

    // The latest frame (y-up, extent (0, 0, frame width, frame height)); before the first frame an
    // opaque black image covering the surface's bounds.
    Image videoFrame() const;
    // Whether a frame has been received (videoFrame is then that frame, not the black stand-in).
    bool hasVideoFrame() const;
    // Main thread: keeps `frame` in place of the previous one and marks the element for rendering;
    // a missing frame is ignored.
    void replaceVideoFrame(const Image &frame);

    // The cached rendering: render() again only after a new frame (or another mark) or when there
    // is no cache. The result is kept whatever doCache() says. With debug mode on, each call logs
    // how it was answered.
    Image renderElement() override;
    // Abstract: raises KyCoreException "CoreVideoElement not implemented correctly".
    Image render() override;

    // Capture thread: hands the frame to the main thread without waiting.
    void sequenceGrabberReceivedFrame(KyCoreSequenceGrabber &grabber, const CameraFrame &frame) override;

    // Taken off the surface: the effect's thread stops and capture ends.
    void removedFromSurface(KyCoreSurface &surface) override;

    // Whether the configured camera can be opened (KyCoreSequenceGrabber::canGrab).
    static bool canGrab();

private:
    // Main thread: keeps a frame of capture `generation` unless that capture has ended.
    void receiveFrameOfCapture(const Image &frame, std::uint64_t generation);

    const float width_;
    // Guards grabber_, generation_ and videoFrame_. Held across the grabber's start and stop, which
    // is safe because the capture thread never takes it. Taken after the surface lock, never before.
    mutable std::mutex captureMutex_;
    std::unique_ptr<KyCoreSequenceGrabber> grabber_;
    // Counts the starts; the capture thread reads it to label its frames.
    std::atomic<std::uint64_t> generation_{0};
    Image videoFrame_;
};

} // namespace vistrel
