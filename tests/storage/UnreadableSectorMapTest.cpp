// The session's one map of unreadable sectors: what it records, the device that reads around it,
// the pass that trims failing areas afterwards, and the GNU ddrescue mapfile it is kept in.
#include "storage/MappedStorageDevice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "storage/FaultyDevice.h"
#include "storage/MemoryStorageDevice.h"
#include "storage/SectorStamp.h"

namespace quarra {

static bool operator==(const SectorRange& a, const SectorRange& b) {
    return a.first == b.first && a.count == b.count && a.status == b.status;
}
[[maybe_unused]] static void PrintTo(const SectorRange& r, std::ostream* out) {
    *out << "{" << r.first << "+" << r.count << " '" << static_cast<char>(r.status) << "'}";
}

namespace {

using testing::HoldsStamped;
using testing::StampedSectors;
constexpr auto Bad = SectorStatus::Bad;
constexpr auto NonTried = SectorStatus::NonTried;
constexpr auto NonTrimmed = SectorStatus::NonTrimmed;

std::set<uint64_t> Range(uint64_t first, uint64_t end) {
    std::set<uint64_t> out;
    for (uint64_t s = first; s < end; ++s) out.insert(s);
    return out;
}

std::set<uint64_t> Recorded(const CUnreadableSectorMap& map) {
    std::set<uint64_t> out;
    for (const SectorRange& r : map.Ranges())
        for (uint64_t s = r.first; s < r.first + r.count; ++s) out.insert(s);
    return out;
}

TEST(UnreadableSectorMap, MarksSplitReplaceAndMergeRanges) {
    struct Op {
        uint64_t first, count;
        char status;  // 0: readable
    };
    const struct {
        const char* name;
        std::vector<Op> ops;
        std::vector<SectorRange> expected;
    } cases[] = {
        {"neighbours of one status merge", {{10, 5, '-'}, {15, 5, '-'}, {5, 5, '-'}}, {{5, 15, Bad}}},
        {"other status stays apart", {{10, 5, '-'}, {15, 5, '?'}}, {{10, 5, Bad}, {15, 5, NonTried}}},
        {"a mark in the middle splits", {{10, 10, '*'}, {13, 2, '-'}}, {{10, 3, NonTrimmed}, {13, 2, Bad}, {15, 5, NonTrimmed}}},
        {"readable cuts a hole", {{10, 10, '*'}, {12, 3, 0}}, {{10, 2, NonTrimmed}, {15, 5, NonTrimmed}}},
        {"readable across several", {{10, 2, '-'}, {14, 2, '?'}, {20, 2, '*'}, {11, 10, 0}}, {{10, 1, Bad}, {21, 1, NonTrimmed}}},
        {"a mark over several replaces them", {{10, 2, '-'}, {14, 2, '?'}, {8, 10, '/'}}, {{8, 10, SectorStatus::NonScraped}}},
        {"zero sectors change nothing", {{10, 0, '-'}, {UINT64_MAX, 1, '-'}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CUnreadableSectorMap map;
        for (const Op& op : c.ops) {
            if (op.status) map.Mark(op.first, op.count, static_cast<SectorStatus>(op.status));
            else map.MarkReadable(op.first, op.count);
        }
        EXPECT_EQ(map.Ranges(), c.expected);
        uint64_t total = 0;
        for (const SectorRange& r : c.expected) total += r.count;
        EXPECT_EQ(map.Total(), total);
    }
}

TEST(UnreadableSectorMap, CountsAndListsTheUnrecordedPiecesOfARange) {
    CUnreadableSectorMap map;
    map.Mark(10, 5, Bad);
    map.Mark(20, 2, NonTried);
    EXPECT_EQ(map.Count(0, 100), 7u);
    EXPECT_EQ(map.Count(12, 9), 4u);  // 12..14 and 20
    EXPECT_EQ(map.Count(15, 5), 0u);
    using Pieces = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(map.Unrecorded(0, 30), (Pieces{{0, 10}, {15, 5}, {22, 8}}));
    EXPECT_EQ(map.Unrecorded(12, 3), Pieces{});
    EXPECT_EQ(map.Unrecorded(13, 8), (Pieces{{15, 5}}));
    EXPECT_EQ(map.Unrecorded(30, 4), (Pieces{{30, 4}}));
}

// ---------------------------------------------------------------------------------------------

struct FailingDisk {
    explicit FailingDisk(uint64_t sectors, std::set<uint64_t> bad)
        : memory(StampedSectors(0, sectors, 0x5A)), faulty(memory, std::move(bad)), mapped(&faulty) {}
    CMemoryStorageDevice memory;
    test::CFaultyDevice faulty;
    CMappedStorageDevice mapped;
};

TEST(MappedStorageDevice, AFailedReadIsLocalisedOnceAndNeverAskedAgain) {
    FailingDisk disk(4000, {1003, 1004, 2500});
    std::vector<uint8_t> buffer(1000 * SectorSize);
    EXPECT_FALSE(disk.mapped.ReadSectors(buffer.data(), 1000, 1000));
    EXPECT_EQ(Recorded(disk.mapped.Map()), (std::set<uint64_t>{1003, 1004}));
    // The good sectors are there, the bad ones zeros.
    EXPECT_TRUE(HoldsStamped(buffer.data(), 1000, 3, 0x5A));
    EXPECT_TRUE(HoldsStamped(buffer.data() + 5 * SectorSize, 1005, 995, 0x5A));
    EXPECT_EQ(buffer[3 * SectorSize], 0);

    // Again and across: only the parts around the recorded sectors are asked for.
    const uint64_t before = disk.faulty.Requests();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(disk.mapped.ReadSectors(buffer.data(), 1002, 4));
    EXPECT_EQ(disk.faulty.Requests() - before, 6u);  // sectors 1002 and 1005 alone
    EXPECT_TRUE(HoldsStamped(buffer.data(), 1002, 1, 0x5A));
    EXPECT_TRUE(HoldsStamped(buffer.data() + 3 * SectorSize, 1005, 1, 0x5A));
    EXPECT_EQ(disk.mapped.UnreadableIn(1000, 10), 2);
    EXPECT_TRUE(disk.mapped.ReadSectors(buffer.data(), 0, 1000));
    EXPECT_EQ(disk.faulty.MostAsked(), 2);
    EXPECT_EQ(disk.faulty.Asked().count(2500), 0u);
    EXPECT_EQ(disk.mapped.FailedReads(), 3u);
}

TEST(MappedStorageDevice, ADeadStretchIsGivenUpAfterAFewFailuresInARow) {
    FailingDisk disk(4000, Range(1100, 1900));
    std::vector<uint8_t> buffer(1000 * SectorSize);
    EXPECT_FALSE(disk.mapped.ReadSectors(buffer.data(), 1000, 1000));
    // The read, one failure from each end, then a few in a row from the front.
    EXPECT_EQ(disk.faulty.FailedRequests(), 3 + CMappedStorageDevice::MaxFailuresInARow);
    EXPECT_TRUE(HoldsStamped(buffer.data(), 1000, 100, 0x5A));
    EXPECT_TRUE(HoldsStamped(buffer.data() + 900 * SectorSize, 1900, 100, 0x5A));
    EXPECT_EQ(disk.mapped.Map().Count(1000, 1000), 800u);  // the dead stretch only
    EXPECT_EQ(disk.faulty.MostAsked(), 2);
}

// A scan's read that failed once and a skip past it; the trim comes back to the edges.
TEST(MappedStorageDevice, TrimmingFindsTheEdgesOfFailingAreasAskingEachSectorAtMostOnceMore) {
    const struct {
        const char* name;
        std::set<uint64_t> bad;
    } cases[] = {
        {"one sector", {1500}},
        {"a band", Range(1400, 1700)},
        {"a band into the skipped part", Range(1900, 2050)},
        {"two sectors far apart", {1010, 1990}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailingDisk disk(4000, c.bad);
        std::vector<uint8_t> buffer(1000 * SectorSize);
        EXPECT_FALSE(disk.mapped.ReadSectorsOnce(buffer.data(), 1000, 1000));
        EXPECT_EQ(disk.mapped.Map().Count(1000, 1000), 1000u);
        disk.mapped.SkipUnread(2000, 256);
        disk.mapped.TrimFailingAreas({});
        const std::set<uint64_t> recorded = Recorded(disk.mapped.Map());
        // Nothing readable is kept as unreadable outside the outermost bad sectors, and every bad
        // sector is recorded.
        for (uint64_t s : c.bad) EXPECT_TRUE(recorded.count(s)) << s;
        for (uint64_t s : recorded) EXPECT_TRUE(s >= *c.bad.begin() && s <= *c.bad.rbegin()) << s;
        EXPECT_LE(disk.faulty.MostAsked(), 2);
        // A second read of the whole stretch asks for no bad sector.
        const uint64_t failed = disk.faulty.FailedRequests();
        disk.mapped.ReadSectors(buffer.data(), 1000, 1000);
        EXPECT_EQ(disk.faulty.FailedRequests(), failed);
    }
}

TEST(MappedStorageDevice, TrimmingStopsWhenAskedOrOutOfReads) {
    FailingDisk disk(4000, {1999});
    std::vector<uint8_t> buffer(1000 * SectorSize);
    disk.mapped.ReadSectorsOnce(buffer.data(), 1000, 1000);
    TrimLimits stopped;
    stopped.stopping = [] { return true; };
    EXPECT_EQ(disk.mapped.TrimFailingAreas(stopped), 0u);
    TrimLimits few;
    few.maxReads = 10;
    EXPECT_EQ(disk.mapped.TrimFailingAreas(few), 10u);
    EXPECT_EQ(disk.mapped.Map().Count(1000, 1000), 990u);
}

// ---------------------------------------------------------------------------------------------

TEST(DdrescueMap, WritesEveryByteOfTheDeviceInOrder) {
    const std::string text = FormatDdrescueMap({{2, 1, Bad}, {3, 4, NonTrimmed}, {100, 28, NonTried}}, 200, 150);
    const std::string blocks = text.substr(text.find("#      pos"));
    EXPECT_EQ(blocks,
              "#      pos        size  status\n"
              "0x00000000  0x00000400  +\n"
              "0x00000400  0x00000200  -\n"
              "0x00000600  0x00000800  *\n"
              "0x00000E00  0x0000BA00  +\n"
              "0x0000C800  0x00003800  ?\n"
              "0x00010000  0x00002C00  +\n"
              "0x00012C00  0x00006400  ?\n");
}

TEST(DdrescueMap, ReadsBackWhatItWritesAndRoundsPartialSectorsOutward) {
    const std::vector<SectorRange> ranges = {{0, 3, Bad}, {9, 1, NonTrimmed}, {10, 90, SectorStatus::NonScraped}};
    std::vector<SectorRange> back;
    std::string error;
    ASSERT_TRUE(ParseDdrescueMap(FormatDdrescueMap(ranges, 4096), back, error)) << error;
    EXPECT_EQ(back, ranges);

    // Written by ddrescue itself with a sector size of its own: a byte range takes its whole sectors.
    const char* made = "# Mapfile. Created by GNU ddrescue\n"
                       "# current_pos  current_status  current_pass\n"
                       "0x00001000     +               4\n"
                       "#      pos        size  status\n"
                       "0x00000000  0x00000300  +\n"
                       "0x00000300  0x00000100  -\n"
                       "0x00000400  1024  /\n"
                       "0x00000800  0x00000800  +\n";
    ASSERT_TRUE(ParseDdrescueMap(made, back, error)) << error;
    EXPECT_EQ(back, (std::vector<SectorRange>{{1, 1, Bad}, {2, 2, SectorStatus::NonScraped}}));
}

TEST(DdrescueMap, RefusesWhatIsNoMapfile) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"empty", ""},
        {"no status line", "# only a comment\n"},
        {"a block of two words", "0 +\n0x0 0x200\n"},
        {"an unknown status", "0 +\n0x0 0x200 x\n"},
        {"a gap", "0 +\n0x0 0x200 +\n0x400 0x200 -\n"},
        {"an overlap", "0 +\n0x0 0x400 +\n0x200 0x200 -\n"},
        {"a negative size", "0 +\n0x0 -512 -\n"},
        {"a size that wraps", "0 +\n0x0 0x200 +\n0x200 0xFFFFFFFFFFFFFFFF -\n"},
        {"a number with junk", "0 +\n0x0 0x200z -\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SectorRange> out;
        std::string error;
        EXPECT_FALSE(ParseDdrescueMap(c.text, out, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace quarra
