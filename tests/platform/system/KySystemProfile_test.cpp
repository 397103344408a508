// The hardware queries over report dictionaries as a system profiler writes them.
#include "platform/system/KySystemProfile.h"

#include <gtest/gtest.h>

using namespace vistrel;

namespace {

// Builds a report with one hardware section whose only item is hardwareItem and one displays
// section holding displayItems, then parses it with fromReport, so each case goes through the same
// parsing path the profiler's real output takes.
KySystemProfile profile(Value hardwareItem, ValueArray displayItems = {})
{
    ValueArray report;
    report.push_back(Value::dictionary({{"_dataType", "SPHardwareDataType"}, {"_items", Value::array({hardwareItem})}}));
    report.push_back(Value::dictionary({{"_dataType", "SPDisplaysDataType"}, {"_items", Value(displayItems)}}));
    return KySystemProfile::fromReport(report);
}

// Gives an empty hardware item and exactly one display item, so the video queries see only this
// item.
KySystemProfile display(Value item)
{
    return profile(Value::dictionary(), {item});
}

} // namespace

TEST(KySystemProfile, numbersWithUnits)
{
    // Speeds are a number, one space and a unit, and the unit is matched without regard to case.
    // GHz scales by 1000, so "2.66 GHz" gives 2660. With no unit, or with two spaces before it,
    // only the whole part is kept, so "2.4" gives 2. A word in place of the number gives 0.
    const struct {
        const char *speed;
        int mhz;
    } speeds[] = {{"2.4 GHz", 2400}, {"2.66 GHz", 2660}, {"2.3 ghz", 2300}, {"800 MHz", 800},
                  {"2.4", 2}, {"fast GHz", 0}, {"2.4  GHz", 2}};
    for (const auto &s : speeds)
        EXPECT_EQ(profile(Value::dictionary({{"current_processor_speed", s.speed}})).processorSpeed(), s.mhz) << s.speed;

    // GB scales by 1024, so "1.5 GB" gives 1536, and text with no number gives 0.
    const struct {
        const char *memory;
        int mb;
    } memories[] = {{"4 GB", 4096}, {"512 MB", 512}, {"1.5 GB", 1536}, {"none", 0}};
    for (const auto &m : memories)
        EXPECT_EQ(profile(Value::dictionary({{"physical_memory", m.memory}})).mainMemory(), m.mb) << m.memory;

    // The size is read from spdisplays_vram, or else from the underscored key. The integrated
    // marker string counts as 64 MB, and an item with neither key gives 0.
    const struct {
        Value item;
        int mb;
    } vram[] = {{Value::dictionary({{"spdisplays_vram", "256 MB"}}), 256},
                {Value::dictionary({{"spdisplays_vram", "1 GB"}}), 1024},
                {Value::dictionary({{"_spdisplays_vram", "128 MB"}}), 128},
                {Value::dictionary({{"spdisplays_vram", "spdisplays_integrated_vram"}}), 64},
                {Value::dictionary({{"sppci_model", "x"}}), 0}};
    for (const auto &v : vram)
        EXPECT_EQ(display(v.item).videoMemory(), v.mb) << v.item.debugDescription();
    // Only the integrated marker makes the memory shared; a plain size under the underscored key
    // does not. Any vram key makes the memory known, and an item with none leaves it unknown.
    EXPECT_TRUE(display(vram[3].item).videoMemoryIntegratedShared());
    EXPECT_FALSE(display(vram[2].item).videoMemoryIntegratedShared());
    EXPECT_TRUE(display(vram[2].item).videoMemoryKnown());
    EXPECT_FALSE(display(vram[4].item).videoMemoryKnown());
}

TEST(KySystemProfile, processorKinds)
{
    // Each case gives five flags in the order powerPC, G3, G4, G5, intel, so "PowerPC G4 (1.1)" →
    // "10100" sets the family flag and G4 only. A type naming neither family gives all zeros.
    const struct {
        const char *cpu;
        const char *kinds; // powerPC, G3, G4, G5, intel
    } cases[] = {{"PowerPC G4 (1.1)", "10100"}, {"PowerPC G5 (3.0)", "10010"}, {"PowerPC G3", "11000"},
                 {"Intel Core 2 Duo", "00001"}, {"AMD Ryzen 5", "00000"}};
    for (const auto &c : cases) {
        const KySystemProfile p = profile(Value::dictionary({{"cpu_type", c.cpu}}));
        const std::string kinds = {char('0' + p.powerPC()), char('0' + p.powerPCG3()), char('0' + p.powerPCG4()),
                                   char('0' + p.powerPCG5()), char('0' + p.intel())};
        EXPECT_EQ(kinds, c.kinds) << c.cpu;
    }
    // number_processors gives the core count and packages gives the processor count.
    const KySystemProfile counted = profile(Value::dictionary({{"number_processors", 4}, {"packages", 2}}));
    EXPECT_EQ(counted.numberOfCores(), 4);
    EXPECT_EQ(counted.numberOfProcessors(), 2);
    // Without packages, the processor count falls back to number_processors, and a numeric string
    // is accepted there.
    EXPECT_EQ(profile(Value::dictionary({{"number_processors", "8"}})).numberOfProcessors(), 8);
}

TEST(KySystemProfile, videoModelAndVendor)
{
    EXPECT_EQ(display(Value::dictionary({{"sppci_model", "ATY,RadeonX1600"}})).videoModel(), "RadeonX1600");
    EXPECT_EQ(display(Value::dictionary({{"sppci_model", "ATY,RadeonX1600ATY,Other"}})).videoModel(), "RadeonX1600");
    EXPECT_EQ(display(Value::dictionary({{"sppci_model", "GeForce 9400M"}})).videoModel(), "GeForce 9400M");
    EXPECT_EQ(display(Value::dictionary({{"spdisplays_vendor", "NVIDIA"}})).videoModel(), std::nullopt);
    // Only the first word of the vendor string is kept.
    EXPECT_EQ(display(Value::dictionary({{"spdisplays_vendor", "ATI Technologies Inc."}})).videoVendor(), "ATI");
    EXPECT_EQ(display(Value::dictionary()).videoVendor(), std::nullopt);
}

TEST(KySystemProfile, emptyProfileGivesFallbacks)
{
    // Three ways to have nothing: a default profile, an empty report, and a report with an empty
    // hardware item and no display items. All of them must give the same zeros and fixed fallback
    // strings.
    for (const KySystemProfile &p : {KySystemProfile(), KySystemProfile::fromReport({}), profile(Value::dictionary())}) {
        EXPECT_EQ(p.numberOfCores(), 0);
        EXPECT_EQ(p.processorSpeed(), 0);
        EXPECT_EQ(p.mainMemory(), 0);
        EXPECT_EQ(p.cpuType(), "Unknown CPU type");
        EXPECT_EQ(p.machineName(), "Unknown machine name");
        EXPECT_EQ(p.machineModel(), std::nullopt);
        EXPECT_EQ(p.videoModel(), "Unknown");
        EXPECT_EQ(p.videoVendor(), std::nullopt);
        EXPECT_EQ(p.videoMemory(), 0);
        EXPECT_FALSE(p.intel());
    }
}

TEST(KySystemProfile, laterDataTypeWinsAndUntypedElementsAreSkipped)
{
    // The first and third sections are typed hardware sections with counts 2 and 4; the middle one
    // has no _dataType and a count of 8.
    ValueArray report = {
        Value::dictionary({{"_dataType", "SPHardwareDataType"},
                           {"_items", Value::array({Value::dictionary({{"number_processors", 2}})})}}),
        Value::dictionary({{"_items", Value::array({Value::dictionary({{"number_processors", 8}})})}}),
        Value::dictionary({{"_dataType", "SPHardwareDataType"},
                           {"_items", Value::array({Value::dictionary({{"number_processors", 4}})})}}),
    };
    const KySystemProfile p = KySystemProfile::fromReport(report);
    // 4, not 2 or 8: the later typed section replaces the earlier one whole, and the untyped
    // dictionary is skipped.
    EXPECT_EQ(p.numberOfCores(), 4);
    // dictionary() holds one entry per data type seen, so the two hardware sections leave a single
    // key.
    EXPECT_EQ(p.dictionary().size(), 1u);
}

TEST(KySystemProfile, coreImageSupportBeforeSnowLeopardComesFromDrivers)
{
    // Makes an spdisplays_ndrvs list with one driver dictionary per given spdisplays_coreimage
    // value.
    auto drivers = [](std::initializer_list<const char *> support) {
        ValueArray list;
        for (const char *s : support)
            list.push_back(Value::dictionary({{"spdisplays_coreimage", s}}));
        return Value(list);
    };
    const KySystemProfile none = profile(Value::dictionary(),
                                         {Value::dictionary(), Value::dictionary({{"spdisplays_ndrvs", drivers({"spdisplays_not_supported"})}})});
    // The first item's only driver says "no", so a true result must come from the second item's
    // drivers: every display item is searched, not just the first.
    const KySystemProfile second = profile(Value::dictionary(),
                                           {Value::dictionary({{"spdisplays_ndrvs", drivers({"no"})}}),
                                            Value::dictionary({{"spdisplays_ndrvs", drivers({"x", "SPDISPLAYS_SOFTWARE"})}})});
    // With false, support comes from the drivers alone, and "none" has only a not-supported
    // driver. With true, "none" still answers supported, so the drivers are not consulted.
    EXPECT_FALSE(none.videoCoreImageSupported(false));
    EXPECT_TRUE(none.videoCoreImageSupported(true));
    EXPECT_TRUE(second.videoCoreImageSupported(false));
}
