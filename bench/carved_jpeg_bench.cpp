// Carved pictures in pieces: raw images with no file system, random bytes between, each picture
// split at 4096-byte boundaries into 2 or 3 pieces laid in rounds (the first pieces of all pictures,
// then the second pieces, ...), so other pictures' pieces and random granules lie between the pieces
// of one. A full scan (ScanSession) carves and joins them; every carved picture is read back through
// the tree and compared with its original. A control image holds the same pictures whole.
//
//   carved_jpeg_bench SEEDS PICTURE...
//
// Prints per image: pictures, exact, damaged, false joins (a carved picture given several runs whose
// bytes are not its original), the scan time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/IDataRunList.h"
#include "model/IFileProperties.h"
#include "model/TreeWalk.h"
#include "recovery/JpegValidator.h"
#include "scanflow/ScanSession.h"
#include "storage/MemoryStorageDevice.h"

namespace {

using namespace quarra;
constexpr uint64_t kGranule = 4096;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Image {
    std::vector<uint8_t> bytes;
    std::map<uint64_t, size_t> pictureAt;  // first sector -> picture
};

void Random(std::vector<uint8_t>& out, uint64_t granules, std::mt19937_64& random) {
    for (uint64_t i = 0; i < granules * kGranule; ++i) out.push_back(uint8_t(random()));
}

// pieces == 1: the control image.
Image Build(const std::vector<std::vector<uint8_t>>& pictures, int pieces, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> cuts(pictures.size());  // byte ranges
    for (size_t p = 0; p < pictures.size(); ++p) {
        const uint64_t granules = (pictures[p].size() + kGranule - 1) / kGranule;
        std::vector<uint64_t> at = {0};
        // Pieces of at least 8 granules: a join needs rows of blocks on both sides to be judged.
        for (int k = 1; k < pieces; ++k) {
            const uint64_t lo = at.back() + 8, hi = granules - 8 * uint64_t(pieces - k);
            at.push_back(lo + random() % std::max<uint64_t>(1, hi - lo));
        }
        at.push_back(granules);
        for (size_t k = 0; k + 1 < at.size(); ++k)
            cuts[p].push_back({at[k] * kGranule, std::min<uint64_t>(at[k + 1] * kGranule, pictures[p].size())});
    }
    Image image;
    Random(image.bytes, 16, random);
    std::vector<size_t> order(pictures.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int round = 0; round < pieces; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (size_t p : order) {
            const auto [from, to] = cuts[p][size_t(round)];
            if (round == 0) image.pictureAt[image.bytes.size() / 512] = p;
            image.bytes.insert(image.bytes.end(), pictures[p].begin() + std::ptrdiff_t(from),
                               pictures[p].begin() + std::ptrdiff_t(to));
            image.bytes.resize((image.bytes.size() + kGranule - 1) / kGranule * kGranule, 0);
            Random(image.bytes, random() % 4, random);
        }
    }
    Random(image.bytes, 16, random);
    return image;
}

struct Score {
    int pictures = 0, found = 0, exact = 0, damaged = 0, falseJoins = 0, joined = 0;
    double seconds = 0;
};

Score Run(const std::vector<std::vector<uint8_t>>& pictures, int pieces, uint64_t seed) {
    Image image = Build(pictures, pieces, seed);
    CMemoryStorageDevice device(std::move(image.bytes));
    ScanSession session;
    Score score;
    const auto start = std::chrono::steady_clock::now();
    if (!session.OpenDevice(&device) || !session.Start(ScanOptions{})) return score;
    session.Wait();
    score.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CFileSystemNode* tree = session.Tree();
    if (!tree) return score;
    score.pictures = int(pictures.size());
    ForEachBreadthFirst(tree, [&](CFileNode* n) {
        const IFileProperties* p = n->GetFileProperties();
        if (!p || n->IsFileSystemNode() || n->GetFirstChild() || n->GetFileSystemType() != FsTypeRaw) return;
        const IDataRunList* runs = p->GetDataRunList();
        if (!runs || runs->GetRuns().empty()) return;
        const auto it = image.pictureAt.find(uint64_t(runs->GetRuns()[0].start));
        std::vector<uint8_t> out, buf(1 << 16);
        for (;;) {
            const int64_t r = session.ReadFileContents(*n, out.size(), buf.data(), buf.size());
            if (r <= 0) break;
            out.insert(out.end(), buf.begin(), buf.begin() + r);
        }
        const bool exact = it != image.pictureAt.end() && out == pictures[it->second];
        if (runs->GetRunCount() > 1) ++score.joined;
        if (runs->GetRunCount() > 1 && !exact) ++score.falseJoins;
        if (std::getenv("CARVED_BENCH_VERBOSE"))
            std::printf("  sector %llu picture %d size %llu of %zu runs %zu %s%s\n",
                        (unsigned long long)runs->GetRuns()[0].start,
                        it == image.pictureAt.end() ? -1 : int(it->second), (unsigned long long)p->GetSize(),
                        it == image.pictureAt.end() ? 0 : pictures[it->second].size(), runs->GetRunCount(),
                        exact ? "exact" : "wrong", (p->GetState() & FileStateDamaged) ? " damaged" : "");
        if (it == image.pictureAt.end()) return;
        ++score.found;
        if (exact && !(p->GetState() & FileStateDamaged)) ++score.exact;
        if (p->GetState() & FileStateDamaged) ++score.damaged;
    });
    return score;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SEEDS PICTURE...\n", argv[0]);
        return 2;
    }
    const int seeds = std::atoi(argv[1]);
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 2; i < argc; ++i) {
        pictures.push_back(ReadAll(argv[i]));
        // A picture is its bytes up to EOI: what follows it (Wood.jpg carries 23 KB) is not carved.
        const JpegValidation v = CJpegValidator::Validate(pictures.back());
        if (v.Verdict == EJpegVerdict::Whole && v.CleanBytes < pictures.back().size()) pictures.back().resize(v.CleanBytes);
    }
    for (int pieces : {1, 2, 3}) {
        Score total;
        for (int seed = 1; seed <= seeds; ++seed) {
            const Score s = Run(pictures, pieces, uint64_t(seed) * 7919 + uint64_t(pieces));
            std::printf("%s seed %d: %d pictures, %d carved, %d exact, %d damaged, %d joined, %d false joins, %.1f s\n",
                        pieces == 1 ? "control" : pieces == 2 ? "2 pieces" : "3 pieces", seed, s.pictures, s.found, s.exact,
                        s.damaged, s.joined, s.falseJoins, s.seconds);
            total.pictures += s.pictures, total.found += s.found, total.exact += s.exact, total.damaged += s.damaged;
            total.falseJoins += s.falseJoins, total.joined += s.joined, total.seconds += s.seconds;
        }
        std::printf("== %s: %d placed, %d carved, %d / %d exact, %d damaged, %d false joins, %.1f s\n",
                    pieces == 1 ? "control" : pieces == 2 ? "2 pieces" : "3 pieces", total.pictures, total.found,
                    total.exact, total.found,
                    total.damaged, total.falseJoins, total.seconds);
        std::fflush(stdout);
    }
    return 0;
}
