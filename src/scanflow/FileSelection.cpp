/*
 * Decides which found files a FileSelection takes, checks them in the tree, and parses the
 * comma-separated lists a selection is built from. MatchesSelection and SelectFiles both build the
 * optional name mask through NameMaskOf and hand it to Matches, which tests one node's state,
 * size, type, path, name and last write time in turn and fails on the first criterion that does
 * not hold. SelectFiles sets every node's check state breadth first and only then has the top node
 * recompute folder states. IsValidPattern, SplitList, ParseTypeList and KnownExtensions serve the
 * text of the criteria.
 */
#include "scanflow/FileSelection.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "model/FileTypeTable.h"
#include "model/TreeWalk.h"
#include "recovery/SafeName.h"
#include "scanflow/FileNameMask.h"
#include "scanflow/FileSearch.h"
#include "scanflow/FileTypeFilter.h"

namespace quarra {

namespace {

// A file-system node, any node with a child, or one with the directory attribute counts as a
// folder; a node without properties can only be a folder by the first two.
bool IsFolder(const CFileNode& node) {
    const IFileProperties* p = node.GetFileProperties();
    return node.IsFileSystemNode() || node.GetFirstChild() != nullptr ||
           (p != nullptr && (p->GetAttributes() & FileAttrDirectory) != 0);
}

}  // namespace

// State bits are read only when ValidState marks them valid, else taken as 0; a node on a raw file
// system counts as carved whatever its state.
bool IsCarved(const CFileNode& node) {
    const IFileProperties* p = node.GetFileProperties();
    const uint16_t state = p && (p->GetValidMask() & ValidState) ? p->GetState() : 0;
    return (state & (FileStateCarved | FileStateRawAlt)) != 0 || node.GetFileSystemType() == FsTypeRaw;
}

// Walks up through the parents until a file-system node, which adds no part, then joins the names
// in reverse. Example: "a.jpg" in "DCIM" under a file-system node gives "/DCIM/a.jpg"; the
// file-system node itself gives "/". A node without properties adds an empty part.
std::string PathBelowFileSystem(const CFileNode& node) {
    std::vector<std::string> parts;
    for (const CFileNode* n = &node; n != nullptr && !n->IsFileSystemNode(); n = n->GetParent()) {
        const IFileProperties* p = n->GetFileProperties();
        parts.push_back(p ? Utf16ToUtf8({p->GetName(), p->GetNameLength()}) : std::string());
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += "/" + *it;
    return path.empty() ? "/" : path;
}

namespace {

// The node must have file properties; SelectFiles skips nodes without them before calling this.
bool Matches(const CFileNode& node, const FileSelection& f, const FileNameMask* name) {
    const IFileProperties& p = *node.GetFileProperties();
    const uint16_t state = (p.GetValidMask() & ValidState) ? p.GetState() : 0;
    // Deleted and lost files both count as gone, so f.deleted also takes lost files, and
    // f.existing leaves out both as well as carved ones.
    const bool gone = (state & (FileStateDeleted | FileStateLostItem)) != 0;
    if (f.deleted && !gone) return false;
    if (f.carved && !IsCarved(node)) return false;
    if (f.existing && (gone || IsCarved(node))) return false;
    if (f.skipDamaged && (state & FileStateDamaged)) return false;
    if (p.GetSize() < f.minSize) return false;
    // A name without an extension yields NoFileType, which passes only if the set holds that id.
    if (!f.types.empty() && !f.types.count(TypeIdOfFileName({p.GetName(), p.GetNameLength()}))) return false;
    // With flags 0, fnmatch lets '*' cross '/', so "*.jpg" matches "/DCIM/a.jpg" at any depth.
    if (!f.pathGlob.empty() && fnmatch(f.pathGlob.c_str(), PathBelowFileSystem(node).c_str(), 0) != 0) return false;
    if (p.GetSize() > f.maxSize) return false;
    if (f.states != 0 && !MatchesStates(node, f.states)) return false;
    if (name != nullptr && !name->Matches(p)) return false;
    // Skipped while the range is the full 0 to UINT64_MAX; only a narrowed range requires a valid
    // last write time.
    if (f.modifiedFrom != 0 || f.modifiedTo != UINT64_MAX) {
        if (!(p.GetValidMask() & ValidLastWriteTime)) return false;
        const uint64_t time = p.GetLastWriteTime();
        if (time < f.modifiedFrom || time > f.modifiedTo) return false;
    }
    return true;
}

// The search dialog's reading of a mask: a mask without "*" finds names that contain it.
std::optional<FileNameMask> NameMaskOf(const FileSelection& f) {
    if (f.nameMask.empty()) return std::nullopt;
    return FileNameMask(f.nameMask, false, false, 2);
}

}  // namespace

// Builds the mask on every call; SelectFiles builds it once for the whole walk.
bool MatchesSelection(const CFileNode& node, const FileSelection& f) {
    const std::optional<FileNameMask> name = NameMaskOf(f);
    return Matches(node, f, name ? &*name : nullptr);
}

void SelectFiles(CFileSystemNode& top, const FileSelection& selection) {
    const std::optional<FileNameMask> name = NameMaskOf(selection);
    // Nodes without properties are skipped and keep whatever check state they had.
    ForEachBreadthFirst(&top, [&](CFileNode* n) {
        IFileProperties* p = n->GetFileProperties();
        if (p == nullptr) return;
        const bool take = !IsFolder(*n) && Matches(*n, selection, name ? &*name : nullptr);
        p->SetCheckState(take ? CheckStateChecked : CheckStateUnchecked);
    });
    // Folder states and totals follow from their children, so this must come after every leaf has
    // been set.
    top.RecomputeCheckStates();
}

// A backslash skips the next character, so an escaped '[' opens no class. Inside a class a leading
// '!' or '^' and then a leading ']' are members; the pattern fails when no closing ']' follows.
// Examples: "[]a]" and "\[a" are valid, "[a" is not.
bool IsValidPattern(const std::string& pattern) {
    if (pattern.empty()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            ++i;
        } else if (pattern[i] == '[') {
            size_t j = i + 1;
            if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
            if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading ']' is a member
            while (j < pattern.size() && pattern[j] != ']') ++j;
            if (j >= pattern.size()) return false;
            i = j;
        }
    }
    return true;
}

// The loop runs while pos is at most the size so the item after the last comma is taken; find's
// npos is clamped to the size. Example: "a,,b," gives "a" and "b"; an empty string gives nothing.
std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t comma = std::min(list.find(',', pos), list.size());
        if (comma > pos) items.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return items;
}

// Ids are added to what types already holds; on an unknown name the ids of earlier names stay
// inserted. An empty list returns true with types unchanged.
bool ParseTypeList(const std::string& list, std::set<int>& types, std::string& unknown) {
    for (const std::string& name : SplitList(list)) {
        const std::u16string wide(name.begin(), name.end());
        const int type = GetFileTypeTable().FindTypeIdByExtension(wide);
        if (type == NoFileType) {
            unknown = name;
            return false;
        }
        types.insert(type);
    }
    return true;
}

// Walks the groups and their entries in table order without removing duplicates; commas go only
// between extensions.
std::string KnownExtensions() {
    std::string out;
    for (const FileTypeGroupEntries& group : GetFileTypeTable().GetGroups()) {
        for (const FileTypeEntry& e : group.entries) {
            if (!out.empty()) out += ",";
            for (char16_t c : e.extension) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

}  // namespace quarra
