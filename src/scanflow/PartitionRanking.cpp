/*
 * Gives each found partition a Rank from its score and match counts, then greedily marks the best
 * ones that fit the device without overlap. Ranks are the log of each raw score over the log of
 * the best, so the best scores 1. A free-range list that starts as the whole device is split
 * around each chosen partition, and candidates that no longer lie wholly in a free range are
 * dropped.
 */
#include "scanflow/PartitionRanking.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <list>

namespace quarra {

namespace {

int64_t RawScore(const CSearchedPartitionInfo& p) {
    return int64_t(p.Score) + 30 * int64_t(p.FolderMatchCount) + 2 * int64_t(p.FileMatchCount);
}

// Raw scores below 2 are kept as they are, so 1 does not collapse to log 1 = 0. Example: raw 100
// with best 10000 ranks log 100 / log 10000 = 0.5.
double LogScore(int64_t raw) { return raw < 2 ? double(raw) : std::log(double(raw)); }

struct Range {
    uint64_t begin;
    uint64_t end;  // exclusive
};

// The free range that wholly holds [begin, end), or the list's end.
std::list<Range>::iterator Holder(std::list<Range>& free, uint64_t begin, uint64_t end) {
    // A start plus size that wrapped gives end below begin and is treated as not fitting.
    if (end < begin) return free.end();  // start + size wrapped
    return std::find_if(free.begin(), free.end(), [&](const Range& r) { return r.begin <= begin && end <= r.end; });
}

}  // namespace

void RankAndSelectPartitions(FoundPartitionList& partitions, uint64_t deviceSectors) {
    if (partitions.empty()) return;
    int64_t best = RawScore(*partitions.front());
    for (const auto& p : partitions) best = std::max(best, RawScore(*p));
    // When the best raw score is below 2 the denominator is 1 and each rank equals its LogScore.
    const double denominator = best < 2 ? 1.0 : std::log(double(best));
    for (auto& p : partitions) p->Rank = LogScore(RawScore(*p)) / denominator;

    // Stable, so partitions of equal rank keep their found order.
    std::stable_sort(partitions.begin(), partitions.end(),
                     [](const auto& a, const auto& b) { return a->Rank > b->Rank; });

    std::list<Range> free{{0, deviceSectors}};
    std::vector<CSearchedPartitionInfo*> candidates;
    for (auto& p : partitions) candidates.push_back(p.get());
    auto end = [](const CSearchedPartitionInfo* p) { return p->PartitionStartSector + p->TotalSectors; };

    for (;;) {
        CSearchedPartitionInfo* chosen = nullptr;
        for (CSearchedPartitionInfo* c : candidates) {
            // A rank of 0 or below is never suggested.
            if (c->Rank <= 0) continue;
            if (Holder(free, c->PartitionStartSector, end(c)) == free.end()) continue;
            // Strict comparison keeps the earliest candidate among equal ranks.
            if (chosen == nullptr || c->Rank > chosen->Rank) chosen = c;
        }
        if (chosen == nullptr) return;
        chosen->Suggested = 1;
        auto holder = Holder(free, chosen->PartitionStartSector, end(chosen));
        // Example: free [0,1000) with chosen [100,300) becomes [0,100) and [300,1000); empty
        // pieces are left out, and inserting after before the erased position keeps the list
        // ascending.
        const Range before{holder->begin, chosen->PartitionStartSector};
        const Range after{end(chosen), holder->end};
        auto next = free.erase(holder);
        if (after.begin < after.end) next = free.insert(next, after);
        if (before.begin < before.end) free.insert(next, before);
        // The loop ends once no positive-rank candidate fits a free range.
        std::erase_if(candidates, [&](CSearchedPartitionInfo* c) {
            return c == chosen || Holder(free, c->PartitionStartSector, end(c)) == free.end();
        });
    }
}

}  // namespace quarra
