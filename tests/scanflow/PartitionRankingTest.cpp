/*
 * Tests RankAndSelectPartitions, which sorts found partitions best first, gives each a normalised
 * Rank and sets Suggested on those that are chosen. Make turns short rows into the list, and
 * Suggested reads the flags back by start sector so the checks do not depend on the sorted order.
 * The cases cover overlap, the device's end, weighting of matches and scores of zero.
 */
#include "scanflow/PartitionRanking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace quarra {
namespace {

struct Found {
    // Start sector, length in sectors, score, and file and folder match counts, in the order Make
    // copies them.
    uint64_t start, size, score, files, folders;
};

FoundPartitionList Make(std::initializer_list<Found> found) {
    FoundPartitionList list;
    for (const Found& f : found) {
        auto p = std::make_unique<CSearchedPartitionInfo>();
        p->PartitionStartSector = f.start;
        p->TotalSectors = f.size;
        p->Score = f.score;
        p->FileMatchCount = f.files;
        p->FolderMatchCount = f.folders;
        list.push_back(std::move(p));
    }
    return list;
}

// Suggested flags by partition start, whatever order the ranking left them in.
std::map<uint64_t, int> Suggested(const FoundPartitionList& list) {
    std::map<uint64_t, int> out;
    for (const auto& p : list) out[p->PartitionStartSector] = p->Suggested;
    return out;
}

TEST(PartitionRanking, OverlapKeepsTheBetterOne) {
    // [0,1000) and [500,1500) overlap; the score of 20 wins, ranks first and is the only one
    // suggested.
    auto list = Make({{0, 1000, 10, 0, 0}, {500, 1000, 20, 0, 0}});
    RankAndSelectPartitions(list, 2000);
    EXPECT_EQ(list.front()->PartitionStartSector, 500u);  // best first
    EXPECT_EQ(Suggested(list), (std::map<uint64_t, int>{{0, 0}, {500, 1}}));
}

TEST(PartitionRanking, NormalisedScores) {
    auto single = Make({{0, 10, 1, 0, 0}});
    RankAndSelectPartitions(single, 100);
    EXPECT_DOUBLE_EQ(single[0]->Rank, 1.0);

    auto two = Make({{0, 10, 1, 0, 0}, {20, 10, 100, 0, 0}});
    RankAndSelectPartitions(two, 100);
    EXPECT_DOUBLE_EQ(two[0]->Rank, 1.0);
    // The weaker partition's expected rank is 1/ln 100, about 0.217.
    EXPECT_NEAR(two[1]->Rank, 1.0 / std::log(100.0), 1e-12);

    // Folder and file matches weigh 30 and 2.
    auto weighted = Make({{0, 10, 1, 1, 1}, {20, 10, 33, 0, 0}});
    // 1 + 30·1 + 2·1 = 33, the same weight as a bare score of 33, so both ranks are equal.
    RankAndSelectPartitions(weighted, 100);
    EXPECT_DOUBLE_EQ(weighted[0]->Rank, weighted[1]->Rank);
    EXPECT_EQ(weighted[0]->PartitionStartSector, 0u);  // stable: collection order on a tie
}

TEST(PartitionRanking, LeftoverSpaceIsFilledAndTheDeviceEndRespected) {
    // [100,600) beats [0,400); [700,900) lies in what is left and is suggested too; [1900,2100) runs past the end.
    auto list = Make({{0, 400, 5, 0, 0}, {100, 500, 50, 0, 0}, {700, 200, 3, 0, 0}, {1900, 200, 500, 0, 0}});
    RankAndSelectPartitions(list, 2000);
    // [1900,2100) ends at 2100, past the device's 2000 sectors, so it is not suggested even with
    // the highest score of 500.
    EXPECT_EQ(Suggested(list), (std::map<uint64_t, int>{{0, 0}, {100, 1}, {700, 1}, {1900, 0}}));
}

TEST(PartitionRanking, ScoreZeroIsNeverSuggested) {
    // The score-0 partition overlaps nothing, yet it is still not suggested.
    auto list = Make({{0, 10, 0, 0, 0}, {10, 10, 1, 0, 0}});
    RankAndSelectPartitions(list, 100);
    EXPECT_EQ(Suggested(list), (std::map<uint64_t, int>{{0, 0}, {10, 1}}));
}

}  // namespace
}  // namespace quarra
