#pragma once
// The wall clock of the surface and its effects: seconds since 1970 as a double. The effect
// clocks (pulses in step with the whole seconds, ramps from a start time) and the surface's frame
// rate read it here, so that tests can put a manual clock in its place.
//
//     KyManualTime clock(1000.0);          // now() answers 1000.0 until the test moves it
//     clock.advance(0.25);
//
// Thread safety: now() may be called from any thread; install and remove manual clocks on the
// test's thread while no effect thread depends on the exact value.
#include <atomic>

namespace vistrel {

class KyTimeSource {
public:
    KyTimeSource() = delete;
    // The current time: the installed manual clock's value, else the system clock.
    static double now();
};

// A manual clock, current while it lives (the previous one comes back afterwards).
class KyManualTime {
public:
    explicit KyManualTime(double start);
    ~KyManualTime();
    KyManualTime(const KyManualTime &) = delete;
    KyManualTime &operator=(const KyManualTime &) = delete;

    void set(double seconds) { now_.store(seconds); }
    void advance(double seconds) { now_.store(now_.load() + seconds); }
    double now() const { return now_.load(); }

private:
    std::atomic<double> now_;
    KyManualTime *previous_;
};

} // namespace vistrel
