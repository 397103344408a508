#pragma once
// The process's random numbers, with the semantics of the C library's random()/srandom(): the
// same additive generator, so a seed gives the sequence random() gives after srandom() with that
// seed; without a seed the sequence is that of seed 1. One generator for the whole process.
//
// Thread safety: both functions may be called from any thread; each draw is atomic.
namespace vistrel {

class Random {
public:
    static void seed(unsigned int seed);
    // A value in 0 ... 2^31 - 1.
    static long next();
};

} // namespace vistrel
