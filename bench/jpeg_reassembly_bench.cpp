// Fragmented pictures on the cards of tools/fragments/make-fragmented-cards.sh: how many come back
// exact (SHA-256 of the bytes read through the tree against the original) from a full scan, which
// reassembles them, and the time the reassembly takes per picture (a second pass over the same tree,
// which searches every picture again: each search starts from the picture's first cluster).
//
//   jpeg_reassembly_bench DIR [IMAGE...]
//
// DIR is the folder the script wrote; IMAGE names default to fragmented.img formatted.img control.img.
// Each image is scanned in full by a ScanSession (deleted and lost files of the FAT tree), then every
// file of its manifest is looked up in the tree by name and size (a deleted short name keeps all but
// its first character).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/IFileProperties.h"
#include "model/TreeWalk.h"
#include "recovery/JpegReassembly.h"
#include "recovery/Sha256.h"
#include "scanflow/ScanSession.h"

namespace {

using namespace quarra;
using Clock = std::chrono::steady_clock;

struct Entry {
    std::string kind, state, path, original;
    int pieces = 0;
    std::string sha;
    uint64_t size = 0;
};

std::string Sha(const std::vector<uint8_t>& bytes) {
    CSha256 h;
    h.Update(bytes.data(), bytes.size());
    return h.FinishHex();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Contents(const ScanSession& s, const CFileNode& node) {
    std::vector<uint8_t> out, buf(1 << 16);
    for (;;) {
        const int64_t n = s.ReadFileContents(node, out.size(), buf.data(), buf.size());
        if (n <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

std::string Narrow(const IFileProperties& p) {
    std::string s;
    for (uint16_t i = 0; i < p.GetNameLength(); ++i) s += char(p.GetName()[i]);
    return s;
}

// Files of the tree by (name without its first character, size).
std::multimap<std::pair<std::string, uint64_t>, CFileNode*> Index(CFileNode* root) {
    std::multimap<std::pair<std::string, uint64_t>, CFileNode*> index;
    ForEachBreadthFirst(root, [&](CFileNode* n) {
        const IFileProperties* p = n->GetFileProperties();
        if (!p || IsFolderNode(n) || p->GetNameLength() < 2) return;
        index.emplace(std::make_pair(Narrow(*p).substr(1), p->GetSize()), n);
    });
    return index;
}

// Exact copies among the manifest's files of one kind, per piece count.
void Count(const ScanSession& s, CFileNode* root, std::vector<Entry>& entries, std::map<int, std::pair<int, int>>& byPieces,
           const std::string& kind) {
    const auto index = Index(root);
    for (Entry& e : entries) {
        if (e.kind != kind) continue;
        const std::string name = e.path.substr(e.path.rfind('/') + 1);
        auto [lo, hi] = index.equal_range({name.substr(1), e.size});
        bool exact = false;
        for (auto it = lo; it != hi && !exact; ++it) exact = Sha(Contents(s, *it->second)) == e.sha;
        auto& [ok, all] = byPieces[e.pieces];
        ok += exact;
        ++all;
    }
}

void Print(const char* what, const std::map<int, std::pair<int, int>>& byPieces) {
    std::printf("  %-22s", what);
    for (const auto& [pieces, c] : byPieces) std::printf("  %d-piece %d/%d", pieces, c.first, c.second);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [IMAGE...]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::string> images(argv + 2, argv + argc);
    if (images.empty()) images = {"fragmented.img", "formatted.img", "control.img"};
    for (const std::string& image : images) {
        std::vector<Entry> entries;
        std::ifstream manifest(dir + "/" + image + ".manifest");
        for (std::string line; std::getline(manifest, line);) {
            std::istringstream f(line);
            Entry e;
            std::string pieces;
            std::getline(f, e.kind, '\t');
            std::getline(f, pieces, '\t');
            std::getline(f, e.state, '\t');
            std::getline(f, e.path, '\t');
            std::getline(f, e.original, '\t');
            e.pieces = std::atoi(pieces.c_str());
            const std::vector<uint8_t> bytes = ReadAll(dir + "/" + e.original);
            e.sha = Sha(bytes);
            e.size = bytes.size();
            entries.push_back(e);
        }
        ScanSession session;
        SourceError error{};
        if (!session.Open(dir + "/" + image, error) || !session.Start(ScanOptions{})) {
            std::fprintf(stderr, "%s: cannot scan\n", image.c_str());
            return 1;
        }
        session.Wait();
        CFileSystemNode* tree = session.Tree();
        if (!tree) {
            std::fprintf(stderr, "%s: no tree\n", image.c_str());
            return 1;
        }
        std::printf("%s\n", image.c_str());
        std::map<int, std::pair<int, int>> before, after, others;
        Count(session, tree, entries, before, "target");
        Print("exact after the scan:", before);

        const auto start = Clock::now();
        const auto outcomes = ReassembleFragmentedJpegs(tree, session.Device());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::map<EJpegReassemblyState, int> states;
        for (const auto& o : outcomes) ++states[o.State];
        Count(session, tree, entries, after, "target");
        Print("exact after a 2nd pass:", after);
        Count(session, tree, entries, others, "between");
        Count(session, tree, entries, others, "photo");
        Print("other pictures exact:", others);
        std::printf("  pictures looked at %zu:", outcomes.size());
        for (const auto& [state, n] : states) std::printf(" %s %d", JpegReassemblyStateName(state), n);
        const int searched = states[EJpegReassemblyState::Reassembled] + states[EJpegReassemblyState::Damaged];
        std::printf("\n  reassembly %.2f s in all, %.1f ms per picture searched\n", seconds,
                    searched ? seconds * 1000 / searched : 0.0);
    }
    return 0;
}
