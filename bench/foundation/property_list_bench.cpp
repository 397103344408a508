// Property-list reading: album data of 20,000 photos (about 12 MB of XML) in both forms, read by
// our readers and by libplist as the peer; and lists made to break a reader, refused.
// Counters: bytes per second of input, and the process's peak memory after the run (MiB).
#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdlib>
#include <string>

#include <sys/resource.h>

using namespace vistrel;

namespace {

double peakMiB()
{
    // On Linux ru_maxrss is the process's peak resident size in KiB, so dividing by 1024 gives
    // MiB. It is the peak over the whole run so far, so it also counts the album data built
    // beforehand and any earlier benchmark.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

// Album data as photo libraries write it: a master list of photos and albums listing their keys.
const std::string &albumDataXml()
{
    // This is built once, on the first call. Each benchmark calls it before its timed loop, so
    // building is never timed, though its memory shows in peakMiB.
    static const std::string xml = [] {
        Value photos = Value::dictionary();
        Value keys = Value::array();
        for (int i = 1; i <= 20000; ++i) {
            const std::string id = std::to_string(i);
            photos.set(id, Value::dictionary({{"Caption", "IMG_" + id},
                                              {"Comment", ""},
                                              {"GUID", "5F0C2E1A-0000-4000-8000-" + std::to_string(100000000000 + i)},
                                              {"ImagePath", "/home/someone/Pictures/Library/Masters/2015/03/IMG_" + id + ".JPG"},
                                              {"ThumbPath", "/home/someone/Pictures/Library/Thumbnails/2015/03/IMG_" + id + ".jpg"},
                                              {"DateAsTimerInterval", 447163200.0 + i},
                                              {"MediaType", "Image"},
                                              {"Rating", i % 6},
                                              {"Roll", i / 100}}));
            keys.append(Value(id));
        }
        Value albums = Value::array();
        // Every album lists all 20,000 keys, so the written list holds 50 × 20,000 = 1,000,000 key
        // strings besides the photos.
        for (int a = 0; a < 50; ++a)
            albums.append(Value::dictionary({{"AlbumId", a}, {"AlbumName", "Album " + std::to_string(a)}, {"KeyList", keys}}));
        return PropertyList::toXml(Value::dictionary({{"Master Image List", photos}, {"List of Albums", albums}}));
    }();
    return xml;
}

const std::string &albumDataBinary()
{
    static const std::string bin = [] {
        const std::string &xml = albumDataXml();
        plist_t root = nullptr;
        // The binary form is libplist's conversion of our XML, so both forms carry the same
        // content.
        plist_from_xml(xml.data(), uint32_t(xml.size()), &root);
        char *out = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &out, &length);
        plist_free(root);
        std::string bytes(out, length);
        std::free(out);
        return bytes;
    }();
    return bin;
}

void ours(benchmark::State &state, const std::string &bytes)
{
    for (auto _ : state) {
        // These are the default limits: the album data must fit within them, or the run is marked
        // as an error.
        std::optional<Value> v = PropertyList::parse(bytes, "album data", PropertyList::Limits{});
        if (!v)
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(v);
    }
    // Bytes per second come from this total: for example, 10 iterations over 12 MB count 120 MB.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["peakMiB"] = peakMiB();
}

void libplist(benchmark::State &state, const std::string &bytes)
{
    for (auto _ : state) {
        plist_t root = nullptr;
        // plist_from_memory tells XML from binary by the bytes themselves, so one function serves
        // both forms.
        plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
        if (!root)
            state.SkipWithError("not read");
        plist_free(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["peakMiB"] = peakMiB();
}

void BM_AlbumDataXml(benchmark::State &state) { ours(state, albumDataXml()); }
void BM_AlbumDataXmlLibplist(benchmark::State &state) { libplist(state, albumDataXml()); }
void BM_AlbumDataBinary(benchmark::State &state) { ours(state, albumDataBinary()); }
void BM_AlbumDataBinaryLibplist(benchmark::State &state) { libplist(state, albumDataBinary()); }

// A binary list of `count` objects with 4-byte offsets and references; `object(i)` encodes each.
template <class F> std::string binaryList(std::uint32_t count, std::uint32_t top, F object)
{
    // Writes the low n bytes of v, most significant first: v = 0x0102 with n = 4 gives 00 00 01
    // 02.
    auto bigEndian = [](std::string &out, std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each object's offset is taken before its bytes are appended, so it points at the
        // object's first byte.
        offsets.push_back(std::uint32_t(out.size()));
        out += object(i, bigEndian);
    }
    const std::uint64_t table = out.size();
    for (std::uint32_t at : offsets)
        bigEndian(out, at, 4);
    // This is the 32-byte trailer of the binary format: six unused bytes, offset size 4 and
    // reference size 4, then the object count, top object index and offset table position, each in
    // 8 bytes.
    out.append(6, '\0');
    out += "\x04\x04";
    bigEndian(out, count, 8);
    bigEndian(out, top, 8);
    bigEndian(out, table, 8);
    return out;
}

// Arrays nested 250,000 deep, in both forms, and 24 arrays each holding the next one twice
// (2^24 arrays once expanded): each must be refused, quickly and without memory to match.
void refused(benchmark::State &state, const std::string &bytes)
{
    // Echo is off so the refusals logged over many iterations don't flood stderr; it is turned
    // back on after the loop.
    Log::setEchoToStderr(false);
    for (auto _ : state) {
        // This uses the parse overload without explicit limits; a successful read fails the
        // benchmark.
        if (PropertyList::parse(bytes, "hostile"))
            state.SkipWithError("read");
    }
    Log::setEchoToStderr(true);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["peakMiB"] = peakMiB();
}

void BM_RefuseDeepXml(benchmark::State &state)
{
    std::string xml = "<plist>";
    // 250,000 openings and as many closings make about 3.75 MB of tags.
    for (int i = 0; i < 250000; ++i)
        xml += "<array>";
    for (int i = 0; i < 250000; ++i)
        xml += "</array>";
    refused(state, xml + "</plist>");
}

void BM_RefuseDeepBinary(benchmark::State &state)
{
    refused(state, binaryList(250000, 249999, [](std::uint32_t i, auto bigEndian) {
                // Object 0 is an empty array (marker 0xA0). Each later one is a one-element array
                // (0xA1) referring to the object before it, so the top object, 249,999, opens a
                // chain 250,000 deep.
                std::string o(1, i == 0 ? '\xA0' : '\xA1');
                if (i > 0)
                    bigEndian(o, i - 1, 4);
                return o;
            }));
}

void BM_RefuseReferenceBomb(benchmark::State &state)
{
    refused(state, binaryList(25, 24, [](std::uint32_t i, auto bigEndian) {
                // Each array past the first holds its predecessor twice. From top 24 down, a naive
                // expansion yields 2^24 copies of object 0, from only 25 objects and about 360
                // bytes of input.
                std::string o(1, i == 0 ? '\xA0' : '\xA2');
                if (i > 0) {
                    bigEndian(o, i - 1, 4);
                    bigEndian(o, i - 1, 4);
                }
                return o;
            }));
}

} // namespace

BENCHMARK(BM_AlbumDataXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlbumDataXmlLibplist)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlbumDataBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlbumDataBinaryLibplist)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseDeepXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseDeepBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseReferenceBomb)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
