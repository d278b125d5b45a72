/*
 * For deleted FAT32 entries whose start cluster may have lost its high 16 bits, offers extra file
 * nodes that read a carved file found at another sector. Carved starts inside the data area are
 * indexed by the low 16 bits of their start sector. The tree is then walked to collect its file
 * nodes, and each deleted file's start sector is looked up. Every carved match of the same type at
 * a different sector is inserted as a "#2" sibling right after the original.
 */
#include "scanflow/Fat32Alternatives.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/FATDataRunList.h"
#include "model/MyFileProperties.h"
#include "scanflow/FileTypeFilter.h"

namespace quarra {

namespace {

bool IsFolder(const CFileNode* node) {
    const IFileProperties* p = node->GetFileProperties();
    // A node with children counts as a folder even without the directory attribute.
    return node->GetFirstChild() != nullptr || (p != nullptr && (p->GetAttributes() & FileAttrDirectory) != 0);
}

// Inserts "#2" before the last dot: "photo.jpg" gives "photo#2.jpg", "a.tar.gz" gives
// "a.tar#2.gz", and "README" gives "README#2".
std::u16string SecondCopyName(std::u16string_view name) {
    const size_t dot = name.rfind(u'.');
    std::u16string out(name.substr(0, dot == std::u16string_view::npos ? name.size() : dot));
    out += u"#2";
    if (dot != std::u16string_view::npos) out += name.substr(dot);
    return out;
}

std::unique_ptr<CFileNode> MakeCopy(const IFileProperties& original, int64_t startCluster, uint64_t clusterBytes) {
    auto props = std::make_unique<CMyFileProperties>();
    props->SetName(SecondCopyName(std::u16string_view(original.GetName(), original.GetNameLength())));
    props->SetSize(original.GetSize());
    props->SetAttributes(original.GetAttributes());
    props->SetTimes(original.GetCreationTime(), original.GetLastWriteTime(), original.GetLastAccessTime());
    // Data found at a guessed place: never passed off as the entry's own file.
    props->SetState(uint8_t(original.GetState() | FileStateRawAlt));
    props->SetValidMask(original.GetValidMask());
    auto runs = std::make_unique<CFATDataRunList>();
    // Size rounded up to whole clusters: 5000 bytes at 4096 bytes per cluster gives 1 + 1 = 2
    // clusters; a size of 0 gives none.
    const uint64_t clusters = original.GetSize() / clusterBytes + (original.GetSize() % clusterBytes != 0);
    runs->AddRun({startCluster, clusters});
    props->SetDataRunList(std::move(runs));
    auto node = std::make_unique<CFileNode>();
    node->SetFileProperties(std::move(props));
    return node;
}

}  // namespace

int AddFat32Alternatives(CFileNode* tree, const CFoundFileSet& found, const Fat32Geometry& g) {
    // A zero sectorsPerCluster would divide by zero below and give zero-byte clusters.
    if (tree == nullptr || g.sectorsPerCluster == 0) return 0;
    const uint64_t partitionEnd = g.firstSector + g.sectorCount;
    std::multimap<uint16_t, const CRawFileInfo*> candidates;
    // Only starts after cluster0Sector, up to and including partitionEnd, are kept. Several carved
    // files can share the low 16 bits, hence a multimap.
    for (const auto& [start, info] : found)
        if (start > g.cluster0Sector && start <= partitionEnd) candidates.emplace(uint16_t(start), info.get());
    if (candidates.empty()) return 0;

    std::vector<CFileNode*> files;
    std::vector<CFileNode*> stack{tree};
    while (!stack.empty()) {
        CFileNode* n = stack.back();
        stack.pop_back();
        // Folders are pushed to be walked later, and nodes without properties are skipped. Files
        // are therefore collected folder by folder from the stack, not in display order.
        for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            if (IsFolder(c))
                stack.push_back(c);
            else if (c->GetFileProperties() != nullptr)
                files.push_back(c);
        }
    }

    // Sectors are counted as 512 bytes.
    const uint64_t clusterBytes = uint64_t(g.sectorsPerCluster) * 512;
    int added = 0;
    for (CFileNode* file : files) {
        const IFileProperties& p = *file->GetFileProperties();
        // A live entry's start cluster and chain are intact: no high word was lost.
        if (!(p.GetState() & FileStateDeleted)) continue;
        IDataRunList* runs = p.GetDataRunList();
        const DataRun* first = runs != nullptr ? runs->First() : nullptr;
        // Files without a first run or with a negative start have no sector to compare.
        if (first == nullptr || first->start < 0) continue;
        // Cluster 5 with 8 sectors per cluster and cluster0Sector 2000 gives sector 2040.
        const uint64_t fileSector = uint64_t(first->start) * g.sectorsPerCluster + g.cluster0Sector;
        const int type = TypeIdOfFileName(std::u16string_view(p.GetName(), p.GetNameLength()));
        CFileNode* after = file;
        // Sector 2040 and a carved start at 2040 + 65536 = 67576 share the key 2040.
        auto [lo, hi] = candidates.equal_range(uint16_t(fileSector));
        for (auto it = lo; it != hi; ++it) {
            const CRawFileInfo& carved = *it->second;
            // A carved file at the entry's own sector is its own data, not an alternative; a
            // different type is not taken as the same file.
            if (carved.startSector == fileSector || carved.typeId != type) continue;
            // Carved start 67576 gives (67576 - 2000) / 8 = cluster 8197.
            const int64_t cluster = int64_t((carved.startSector - g.cluster0Sector) / g.sectorsPerCluster);
            CFileNode* copy = MakeCopy(p, cluster, clusterBytes).release();
            // Each copy goes after the previous one, so the copies follow the original in
            // candidate order.
            file->GetParent()->InsertChildAfter(after, copy);
            after = copy;
            ++added;
        }
    }
    return added;
}

}  // namespace quarra
