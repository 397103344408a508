#include "platform/foundation/Random.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace vistrel {

namespace {

// The state of the C library's default generator (128 bytes: the degree-31 trinomial random() uses
// after srandom()), kept apart from the library's own so that nothing else draws from it.
struct Generator {
    std::mutex mutex;
    char state[128] = {};
    random_data data = {};

    Generator() { initstate_r(1, state, sizeof state, &data); }
};

Generator &generator()
{
    static Generator g;
    return g;
}

} // namespace

void Random::seed(unsigned int seed)
{
    Generator &g = generator();
    std::lock_guard lock(g.mutex);
    srandom_r(seed, &g.data);
}

long Random::next()
{
    Generator &g = generator();
    std::lock_guard lock(g.mutex);
    std::int32_t value = 0;
    random_r(&g.data, &value);
    return value;
}

} // namespace vistrel
