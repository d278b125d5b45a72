/*
 * Tests the run lists that map file data to positions on a volume. They cover the base list with
 * its First/Next cursor, FAT lists that fold consecutive clusters into runs, RAW lists sized in
 * whole sectors, resident NTFS lists, and NTFS mapping-pair decoding. Every test reads a list back
 * through Walk and compares the start and length of each run with ExpectRuns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "model/FATDataRunList.h"
#include "model/NTFSDataRunList.h"
#include "model/RAWDataRunList.h"

namespace quarra {
namespace {

// Copies each run the cursor yields; First rewinds, so Walk can be called on a list that has
// already been walked.
std::vector<DataRun> Walk(IDataRunList& list) {
    std::vector<DataRun> runs;
    for (const DataRun* r = list.First(); r != nullptr; r = list.Next()) runs.push_back(*r);
    return runs;
}

// Asserting on the count first stops the test before it indexes past the shorter vector.
void ExpectRuns(const std::vector<DataRun>& actual, const std::vector<DataRun>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].start, expected[i].start) << "run " << i;
        EXPECT_EQ(actual[i].length, expected[i].length) << "run " << i;
    }
}

TEST(DataRunList, CursorWalksAllRunsAndStopsAtTheEnd) {
    IDataRunList list;
    // An empty list gives null from First.
    EXPECT_EQ(list.First(), nullptr);
    list.AddRun({5, 1});
    list.AddRun({9, 2});
    ASSERT_NE(list.First(), nullptr);
    EXPECT_EQ(list.Next()->start, 9);
    // Once past the last run, Next keeps returning null rather than wrapping around.
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.First()->start, 5);  // First rewinds
    EXPECT_FALSE(list.IsResident());
    EXPECT_EQ(list.GetResidentOffset(), 0u);
}

TEST(FATDataRunList, ClusterChainCollapsesIntoStretches) {
    CFATDataRunList list;
    // A run merges only with the run just before it. 10, 11, 12 become {10, 3} and 20, 21 become
    // {20, 2}, but 13 follows 21, so it starts its own run instead of joining {10, 3}.
    for (int64_t c : {10, 11, 12, 20, 21, 13}) list.AddRun({c, 1});
    ExpectRuns(Walk(list), {{10, 3}, {20, 2}, {13, 1}});
}

TEST(FATDataRunList, OnlyExactlyAdjacentRunsAfterRealDataMerge) {
    struct Case {
        DataRun last, added;
        std::vector<DataRun> expected;
    };
    const uint64_t max64 = std::numeric_limits<uint64_t>::max();
    // A start of -1 marks a hole. Merging needs the added start to equal the last start plus its
    // length exactly, both runs to be real data, and the sum not to wrap. {100, 4} then {104, 6}
    // gives {100, 10}, while 105 leaves a gap and 103 overlaps, so both stay separate.
    const Case cases[] = {
        {{100, 4}, {104, 6}, {{100, 10}}},                     // adjacent
        {{100, 4}, {105, 1}, {{100, 4}, {105, 1}}},            // gap
        {{100, 4}, {103, 1}, {{100, 4}, {103, 1}}},            // overlap
        {{-1, 4}, {3, 1}, {{-1, 4}, {3, 1}}},                  // hole before
        {{2, 4}, {-1, 1}, {{2, 4}, {-1, 1}}},                  // hole after
        {{0, max64}, {-1, 1}, {{0, max64}, {-1, 1}}},          // end wraps onto the hole marker
        {{1, 1}, {2, max64}, {{1, 1}, {2, max64}}},            // grown length would wrap
    };
    for (const Case& c : cases) {
        CFATDataRunList list;
        list.AddRun(c.last);
        list.AddRun(c.added);
        ExpectRuns(Walk(list), c.expected);
    }
}

TEST(RAWDataRunList, OneRunOfWholeSectors) {
    // SectorsForSize rounds up to whole 512-byte sectors: 513 bytes need 2, and the largest 64-bit
    // size needs 2^55 without overflowing in the round-up.
    EXPECT_EQ(CRAWDataRunList::SectorsForSize(0), 0u);
    EXPECT_EQ(CRAWDataRunList::SectorsForSize(1), 1u);
    EXPECT_EQ(CRAWDataRunList::SectorsForSize(512), 1u);
    EXPECT_EQ(CRAWDataRunList::SectorsForSize(513), 2u);
    EXPECT_EQ(CRAWDataRunList::SectorsForSize(std::numeric_limits<uint64_t>::max()), (1ull << 55));
    CRAWDataRunList list;
    // 1000 bytes starting at 4096 round up to 2 sectors, giving the single run {4096, 2}.
    list.AddRun(4096, CRAWDataRunList::SectorsForSize(1000));
    list.AddRun(std::numeric_limits<uint64_t>::max(), 1);  // would read as a hole: refused
    ExpectRuns(Walk(list), {{4096, 2}});
}

TEST(ResidentNTFSDataRunList, LocatesTheRecordAndTheOffset) {
    CResidentNTFSDataRunList list;
    // SetResident stores a record number and an offset; Walk yields the record as one run of
    // length 1, and GetResidentOffset returns the offset.
    list.SetResident(777, 0x18);
    list.SetResident(778, 0x58);  // replaces, never accumulates
    EXPECT_TRUE(list.IsResident());
    EXPECT_EQ(list.GetResidentOffset(), 0x58u);
    ExpectRuns(Walk(list), {{778, 1}});
}

// One decoding case: a label for SCOPED_TRACE, the raw mapping-pair bytes, whether
// DecodeMappingPairs should return true, and the runs it should leave in the list.
struct MappingCase {
    const char* what;
    std::vector<uint8_t> bytes;
    bool clean;
    std::vector<DataRun> runs;
};

TEST(MappingPairs, DecodesAndStopsCleanlyOnDamage) {
    const int64_t maxStart = std::numeric_limits<int64_t>::max();
    // Each damaged case returns false but keeps the runs decoded before the damage. Clean cases
    // include an empty array, one that ends without a terminator, and a sparse run listed with
    // start -1.
    const MappingCase cases[] = {
        {"two runs", {0x11, 0x30, 0x60, 0x21, 0x10, 0x00, 0x01, 0x00}, true, {{0x60, 0x30}, {0x160, 0x10}}},
        {"negative 3-byte offset", {0x41, 0x01, 0x00, 0x00, 0x00, 0x01, 0x31, 0x02, 0x00, 0x00, 0x80},
         true, {{0x1000000, 1}, {0x1000000 - 8388608, 2}}},
        {"negative 1-byte offset", {0x11, 0x05, 0x40, 0x11, 0x01, 0xF0, 0x00}, true, {{0x40, 5}, {0x30, 1}}},
        {"sparse keeps the previous cluster", {0x11, 0x04, 0x20, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00},
         true, {{0x20, 4}, {-1, 8}, {0x30, 2}}},
        {"ends at buffer end without terminator", {0x11, 0x01, 0x05}, true, {{5, 1}}},
        {"empty", {}, true, {}},
        {"8-byte fields", {0x88, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, true, {{1ll << 56, 1}}},
        {"length field overruns the buffer", {0x11, 0x01, 0x05, 0x14, 0x01, 0x02}, false, {{5, 1}}},
        {"offset field overruns the buffer", {0x31, 0x01, 0x05, 0x00}, false, {}},
        {"zero length width", {0x11, 0x01, 0x05, 0x10, 0x05, 0x11, 0x01, 0x01}, false, {{5, 1}}},
        {"zero run length", {0x11, 0x00, 0x05, 0x11, 0x01, 0x01}, false, {}},
        {"offset width above 8", {0x91, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, {}},
        {"length width above 8", {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x01}, false, {}},
        {"start before cluster 0", {0x11, 0x01, 0x05, 0x11, 0x01, 0xF0}, false, {{5, 1}}},
        {"relative offsets overflow", {0x81, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                                       0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         false, {{maxStart - 1, 1}}},
        {"run end past 64 bits", {0x81, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, false, {}},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list for each case, so runs from one case never carry into the next.
        CNoneResidentNTFSDataRunList list;
        EXPECT_EQ(list.DecodeMappingPairs(c.bytes.data(), c.bytes.size()), c.clean);
        ExpectRuns(Walk(list), c.runs);
    }
}

TEST(MappingPairs, EachArrayRestartsAtClusterZeroAndAppends) {
    const uint8_t first[] = {0x11, 0x02, 0x40, 0x00};
    const uint8_t second[] = {0x11, 0x03, 0x10, 0x00};
    CNoneResidentNTFSDataRunList list;
    ASSERT_TRUE(list.DecodeMappingPairs(first, sizeof first));
    // A second array appends its runs, and its first offset counts from cluster 0 rather than from
    // the first array's last run; the total length is 2 + 3 = 5 clusters.
    ASSERT_TRUE(list.DecodeMappingPairs(second, sizeof second));
    ExpectRuns(Walk(list), {{0x40, 2}, {0x10, 3}});
    EXPECT_EQ(list.GetTotalLength(), 5u);
}

}  // namespace
}  // namespace quarra
