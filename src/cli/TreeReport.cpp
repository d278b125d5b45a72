/*
 * Turns a scanned tree, whose top node holds one file-system node per volume, into reports: a JSON
 * document of every node, a text summary per file system with per-type totals, and lines for scan
 * statistics and found partitions. IsFolder decides both whether a node gets a children array in
 * JSON and whether it is counted as a folder or a file. Walk and WriteTreeJson keep their own
 * stacks instead of recursing, so a deep tree does not grow the call stack. Count fills Totals,
 * which the summary prints per volume and per top-level folder.
 */
#include "cli/TreeReport.h"

#include "model/FileSystemType.h"

#include <algorithm>
#include <map>
#include <vector>

#include "cli/Text.h"
#include "model/IDataRunList.h"
#include "scanflow/FileTypeFilter.h"
#include "model/FileTypeTable.h"

namespace quarra::cli {

namespace {

// Empty when the node has no properties, so the JSON still gets a name field.
std::string NameOf(const CFileNode& node) {
    const IFileProperties* p = node.GetFileProperties();
    return p ? Utf8(std::u16string_view(p->GetName(), p->GetNameLength())) : std::string();
}

// A node counts as a folder if it is a file-system node, has any child, or carries the directory
// attribute; a file with children is therefore written with its children and counted as a folder.
bool IsFolder(const CFileNode& node) {
    const IFileProperties* p = node.GetFileProperties();
    return node.IsFileSystemNode() || node.GetFirstChild() != nullptr ||
           (p != nullptr && (p->GetAttributes() & FileAttrDirectory) != 0);
}

// Writes the names of the set state bits in this fixed order; a state with none of them still
// writes an empty array.
void WriteStates(std::FILE* out, uint16_t state) {
    std::fputs(",\"state\":[", out);
    const char* sep = "";
    const std::pair<uint16_t, const char*> names[] = {
        {FileStateDeleted, "deleted"}, {FileStateLostItem, "lost"}, {FileStateCarved, "carved"},
        {FileStateRawAlt, "raw"}, {FileStateMadeUpFolder, "made-up"}, {FileStateDamaged, "damaged"}};
    for (auto [bit, name] : names)
        if (state & bit) std::fprintf(out, "%s\"%s\"", sep, name), sep = ",";
    std::fputs("]", out);
}

// Opens the node's JSON object without closing it, so the caller can append a children array
// before the closing brace.
void WriteNodeFields(std::FILE* out, const CFileNode& node) {
    const IFileProperties* p = node.GetFileProperties();
    std::fprintf(out, "{\"name\":%s", JsonString(NameOf(node)).c_str());
    if (node.IsFileSystemNode()) {
        const auto& fs = static_cast<const CFileSystemNode&>(node);
        uint64_t first = 0;
        uint32_t spc = 0;
        fs.GetPartitionLocation(first, spc);
        std::fprintf(out, ",\"kind\":\"filesystem\",\"fileSystem\":\"%s\",\"firstSector\":%llu,\"sectorsPerCluster\":%u",
                     FileSystemName(fs.GetFileSystemType()), (unsigned long long)first, spc);
        if (fs.GetLabelLength())
            std::fprintf(out, ",\"label\":%s", JsonString(Utf8({fs.GetLabel(), fs.GetLabelLength()})).c_str());
    } else {
        std::fprintf(out, ",\"kind\":\"%s\"", IsFolder(node) ? "folder" : "file");
    }
    // Nodes without properties stop after name and kind.
    if (p == nullptr) return;
    const int mask = p->GetValidMask();
    // Size is written only for files, never for folders.
    if (mask & ValidSize && !IsFolder(node)) std::fprintf(out, ",\"size\":%llu", (unsigned long long)p->GetSize());
    if (mask & ValidAttributes) std::fprintf(out, ",\"attributes\":%u", p->GetAttributes());
    const std::pair<int, std::pair<const char*, uint64_t>> times[] = {
        {ValidCreationTime, {"created", p->GetCreationTime()}},
        {ValidLastWriteTime, {"modified", p->GetLastWriteTime()}},
        {ValidLastAccessTime, {"accessed", p->GetLastAccessTime()}}};
    for (const auto& [bit, named] : times) {
        // A time whose valid bit is set but which falls before 1970 formats empty and so is
        // omitted.
        const std::string text = (mask & bit) ? FileTimeText(named.second) : std::string();
        if (!text.empty()) std::fprintf(out, ",\"%s\":\"%s\"", named.first, text.c_str());
    }
    if (mask & ValidState) WriteStates(out, p->GetState());
    if (IDataRunList* runs = p->GetDataRunList()) {
        std::fputs(runs->IsResident() ? ",\"resident\":true,\"runs\":[" : ",\"runs\":[", out);
        const char* sep = "";
        for (const DataRun& r : runs->GetRuns())
            std::fprintf(out, "%s[%lld,%llu]", sep, (long long)r.start, (unsigned long long)r.length), sep = ",";
        std::fputs("]", out);
    }
}

}  // namespace

namespace {

struct Totals {
    uint64_t files = 0, bytes = 0, deleted = 0, lost = 0, carved = 0, folders = 0, damaged = 0;
};

// Folders only add to the folder count, with no bytes; a file is counted once under lost, else
// deleted, else carved, so a lost deleted file counts only as lost, while damaged is counted on
// its own.
void Count(const CFileNode& node, Totals& t) {
    if (IsFolder(node)) {
        ++t.folders;
        return;
    }
    const IFileProperties* p = node.GetFileProperties();
    // A non-folder node without properties is not counted at all.
    if (p == nullptr) return;
    ++t.files;
    t.bytes += p->GetSize();
    const uint16_t s = p->GetState();
    if (s & FileStateDamaged) ++t.damaged;
    if (s & FileStateLostItem) ++t.lost;
    else if (s & FileStateDeleted) ++t.deleted;
    else if (IsCarved(node)) ++t.carved;
}

// Pre-order walk: children are pushed in reverse so the first child pops first; for a root with
// children A and B the order is root, A and its subtree, then B.
template <class Visit>
void Walk(const CFileNode& root, Visit&& visit) {
    std::vector<const CFileNode*> stack{&root};
    while (!stack.empty()) {
        const CFileNode* n = stack.back();
        stack.pop_back();
        visit(*n);
        std::vector<const CFileNode*> children;
        for (const CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}

}  // namespace

const char* FileSystemName(int type) { return FileSystemTypeName(type); }

void WriteTreeJson(std::FILE* out, const CFileSystemNode& top) {
    // Each stack entry is a node to open, or (null) the close of the node below it.
    std::vector<std::pair<const CFileNode*, bool>> stack{{&top, true}};
    while (!stack.empty()) {
        auto [node, first] = stack.back();
        stack.pop_back();
        if (node == nullptr) {
            std::fputs("]}", out);
            continue;
        }
        // The flag marks a first child, which needs no separating comma; the top node is pushed as
        // first.
        if (!first) std::fputc(',', out);
        WriteNodeFields(out, *node);
        if (!IsFolder(*node)) {
            std::fputc('}', out);
            continue;
        }
        std::fputs(",\"children\":[", out);
        // The null entry sits below the children, so it pops only after all of them and their
        // subtrees are written, closing this array: a folder with files a and b gives
        // {...,"children":[{a},{b}]}.
        stack.emplace_back(nullptr, false);
        std::vector<const CFileNode*> children;
        for (const CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c);
        for (size_t i = children.size(); i-- > 0;) stack.emplace_back(children[i], i == 0);
    }
    std::fputc('\n', out);
}

void WriteTreeSummary(std::FILE* out, const CFileSystemNode& top) {
    // Type totals are gathered across every file system and printed once after all of them,
    // ordered by type id.
    std::map<int, std::pair<uint64_t, uint64_t>> byType;
    const CFileNode* fsNode = top.GetFirstChild();
    if (fsNode == nullptr) {
        std::fputs("No files found.\n", out);
        return;
    }
    for (; fsNode != nullptr; fsNode = fsNode->GetNextSibling()) {
        Totals t;
        Walk(*fsNode, [&](const CFileNode& n) {
            // The file-system node itself is skipped in Count so it is not reported as one of its
            // own folders.
            if (&n != fsNode) Count(n, t);
            if (!IsFolder(n) && n.GetFileProperties()) {
                auto& entry = byType[TypeIdOfFileName(n.GetFileProperties()->GetName())];
                ++entry.first;
                entry.second += n.GetFileProperties()->GetSize();
            }
        });
        std::fprintf(out, "%s (%s): %s, %s in %s", Printable(NameOf(*fsNode)).c_str(),
                     FileSystemName(fsNode->GetFileSystemType()), CountText(t.files, "file", "files").c_str(),
                     SizeText(t.bytes).c_str(), CountText(t.folders, "folder", "folders").c_str());
        std::fprintf(out, "; %llu deleted, %llu lost, %llu carved", (unsigned long long)t.deleted,
                     (unsigned long long)t.lost, (unsigned long long)t.carved);
        if (t.damaged) std::fprintf(out, "; %llu damaged (pictures that do not decode to their end)", (unsigned long long)t.damaged);
        std::fputc('\n', out);
        int shown = 0;
        // Lists up to twenty direct subfolders in sibling order, each with the files and bytes of
        // its whole subtree.
        for (const CFileNode* c = fsNode->GetFirstChild(); c && shown < 20; c = c->GetNextSibling()) {
            if (!IsFolder(*c)) continue;
            Totals ft;
            Walk(*c, [&](const CFileNode& n) { Count(n, ft); });
            std::fprintf(out, "  %-24s %8llu %-5s  %10s\n", Printable(NameOf(*c)).c_str(),
                         (unsigned long long)ft.files, ft.files == 1 ? "file" : "files", SizeText(ft.bytes).c_str());
            ++shown;
        }
    }
    std::fputs("By type:\n", out);
    for (const auto& [type, entry] : byType) {
        // Type ids not above zero are shown as other.
        const std::string name = type > 0 ? Utf8(GetFileTypeTable().GetExtension(type)) : std::string("other");
        std::fprintf(out, "  %-6s %8llu %-5s  %10s\n", name.c_str(), (unsigned long long)entry.first,
                     entry.first == 1 ? "file" : "files", SizeText(entry.second).c_str());
    }
}

// Byte sizes assume 512-byte sectors, so 2048 sectors show as 1.0 MB.
void WriteScanStatistics(std::FILE* out, const ScanStatistics& s, double seconds, uint64_t sectors) {
    std::fprintf(out, "Scanned %llu sectors (%s) in %s: %lld FAT boot records, %lld FAT folders, %lld NTFS boot records, "
                      "%lld NTFS file records, %lld files identified, %lld files found in all\n",
                 (unsigned long long)sectors, SizeText(sectors * 512).c_str(), DurationText(seconds).c_str(),
                 (long long)s[ScanStatistics::FATBootRecords], (long long)s[ScanStatistics::FATFolders],
                 (long long)s[ScanStatistics::NTFSBootRecords], (long long)s[ScanStatistics::NTFSFileRecords],
                 (long long)s[ScanStatistics::RawFilesIdentified], (long long)s[ScanStatistics::TotalFilesFound]);
    // The unreadable-sector line appears only when some sector failed.
    if (s.UnreadableSectors > 0) {
        std::fprintf(out, "%llu sectors (%s) could not be read and were scanned as zeros; the medium may be failing.\n",
                     (unsigned long long)s.UnreadableSectors, SizeText(s.UnreadableSectors * 512).c_str());
    }
}

void WriteFoundPartitions(std::FILE* out, const std::vector<FoundPartitionSummary>& partitions) {
    // With no partitions nothing is written, not even the heading.
    if (partitions.empty()) return;
    std::fputs("Found partitions (best first):\n", out);
    // Partitions print in the order given; the label text is appended only when the label is not
    // empty.
    for (const FoundPartitionSummary& p : partitions) {
        const std::string label = Utf8(p.label);
        std::fprintf(out, "  %-6s start %-10llu %10s  rank %.2f%s%s%s\n", FileSystemName(p.fileSystemType),
                     (unsigned long long)p.firstSector, SizeText(p.sectorCount * 512).c_str(), p.rank,
                     p.suggested ? "  suggested" : "", label.empty() ? "" : "  label ", Printable(label).c_str());
    }
}

}  // namespace quarra::cli
