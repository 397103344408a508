#pragma once
// Problems that many items of one action share (thousands of photos over missing pictures),
// logged once per kind instead of once per item: one line per kind, with the number of items
// and the first of them as an example,
//   "<prefix><count> <noun>[s]: <kind> (the first: <example>)"
// when flush() is called and when the tally goes, the kinds in the order they first came.
//
// The kinds of one tally are bounded (kMaxKinds): further kinds are counted under the last
// line, so items from outside cannot make the log grow with their number.
//
// Thread safety: every method may be called from any thread.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

class ProblemTally {
public:
    static constexpr std::size_t kMaxKinds = 64;
    static constexpr std::size_t kMaxExampleBytes = 300;

    explicit ProblemTally(std::string prefix = {}, std::string noun = "photo");
    ~ProblemTally();
    ProblemTally(const ProblemTally &) = delete;
    ProblemTally &operator=(const ProblemTally &) = delete;

    // Counts an item with the problem `kind`; `example` names it should it be the first.
    void add(std::string_view kind, std::string_view example);
    // Logs what was counted since the last flush and starts afresh.
    void flush();
    // The number of items counted since the last flush.
    std::size_t count() const;

private:
    struct Kind {
        std::string text;
        std::size_t count;
        std::string example;
    };
    const std::string prefix_, noun_;
    mutable std::mutex mutex_;
    std::vector<Kind> kinds_;
};

} // namespace vistrel
