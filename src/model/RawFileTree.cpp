/*
 * Builds the Raw Files folder tree from carved file records. Build hands each record to its
 * handler one step late, so the next start can bound an unknown size; the handler then filters the
 * record, sizes it and passes it to AddRawFile. AddRawFile numbers files per type in type folders
 * made on demand and opens a new range folder at each multiple of 300. FinishRangeFolders then
 * renames the newest range folder or drops it when empty.
 */
#include "model/RawFileTree.h"

#include <algorithm>
#include <string>

#include "model/FileSystemType.h"
#include "model/FileTypeTable.h"
#include "model/RAWFileProperties.h"
#include "model/StringTable.h"
#include "storage/IStorageDev.h"

namespace quarra {
namespace {

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string RangeName(int from, int to) { return Widen(std::to_string(from) + "-" + std::to_string(to)); }

std::u16string FileName(int number, const std::u16string& extension) {
    std::string digits = std::to_string(number);
    // Pads to at least three digits: 7 gives FILE007., and 1234 gives FILE1234.
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return Widen("FILE" + digits + ".") + extension;
}

CFileNode* NewNode(std::unique_ptr<IFileProperties> properties) {
    auto* node = new CFileNode();
    node->SetFileProperties(std::move(properties));
    return node;
}

void Rename(CFileNode* folder, std::u16string name) {
    // The cast holds because each folder passed here was made by CRAWFileProperties::MakeFolder.
    static_cast<CRAWFileProperties*>(folder->GetFileProperties())->SetName(std::move(name));
}

}  // namespace

CRawFileTreeBuilder::CRawFileTreeBuilder(const SearchSettings& settings) : m_settings(settings) {
    // Ids outside 0..MaxFileTypeId are ignored, which keeps every m_selected index in range.
    for (int typeId : settings.RawTypeSelection)
        if (typeId >= 0 && typeId <= MaxFileTypeId) m_selected[typeId] = true;
}

CFileSystemNode* CRawFileTreeBuilder::Build(IIterator<CRawFileInfo>& files, IIsClusterUsed* clusterUse,
                                            IDIRBuildCallback* progress, uint64_t deviceSectors) {
    m_root = new CFileSystemNode();
    m_root->SetFileProperties(CRAWFileProperties::MakeFolder(GetString(StrRawFiles)));
    m_root->SetPartitionLocation(0, 1);
    m_root->SetFileSystemType(FsTypeRaw);
    NodeInfo info;
    m_root->GetNodeInfo(info);
    info.kind = NodeKindContainer;
    m_root->SetNodeInfo(info);
    m_counter.fill(0);
    m_folder.fill(nullptr);
    m_cameraRaw = nullptr;

    auto listable = [&](const CRawFileInfo& file) {
        // Without a cluster-use query every file is listable; otherwise only the start sector is
        // tested.
        return !clusterUse || !clusterUse->IsClusterUsed(file.startSector);
    };
    if (progress) {
        int64_t count = 0;
        // The stage total counts the files that pass the cluster test, before any type filtering.
        for (files.First(); !files.IsEnd(); files.Next()) count += listable(*files.Current()) ? 1 : 0;
        progress->BeginStage(GetString(StrDisposeRawFiles), count);
    }

    // Each file is handled once the next one is known: a file of unknown size runs up to it.
    auto handle = [&](const CRawFileInfo& file, uint64_t nextStart) -> bool {
        if (progress) progress->Poll();
        // The range check comes first so that m_selected is never indexed out of bounds.
        if (file.typeId < 0 || file.typeId > MaxFileTypeId || !m_selected[file.typeId]) return true;
        if (!listable(file)) return true;
        CRawFileInfo listed = file;
        // Example: a start of 1000 with the next file at 1010 gives 10 sectors, or 5120 bytes, if
        // the bound allows it.
        if (listed.size == 0) listed.size = SizeOfUnknown(file.startSector, nextStart, deviceSectors);
        // Sizes worked out while the scan streamed may reach past the device: the file ends with it.
        if (deviceSectors != 0 && file.startSector < deviceSectors)
            listed.size = std::min(listed.size, (deviceSectors - file.startSector) * SectorSize);
        // An unknown-size file with no room before its successor or the device end gets size 0 and
        // is not listed.
        if (listed.size == 0) return true;
        AddRawFile(listed);
        // An Advance result of -1 stops the walk; the file just added stays in the tree.
        return !(progress && progress->Advance(1) == -1);
    };
    const CRawFileInfo* pending = nullptr;
    bool goOn = true;
    for (files.First(); goOn && !files.IsEnd(); files.Next()) {
        const CRawFileInfo* current = files.Current();
        // The previous record is handled with this record's start as its bound, so pending lags
        // one step behind.
        if (pending) goOn = handle(*pending, current->startSector);
        pending = current;
    }
    // The last record has no successor, so only the device end and the size bound limit an unknown
    // size.
    if (goOn && pending) handle(*pending, UINT64_MAX);

    // Runs after a cancel too, so the range folder names match the files actually listed.
    FinishRangeFolders();
    if (progress) progress->FinishStage();
    CFileSystemNode* root = m_root;
    m_root = nullptr;
    return root;
}

uint64_t CRawFileTreeBuilder::SizeOfUnknown(uint64_t start, uint64_t nextStart, uint64_t deviceSectors) const {
    uint64_t end = nextStart;
    if (deviceSectors != 0) end = std::min(end, deviceSectors);
    if (end <= start) return 0;
    const uint64_t sectors = end - start;
    const uint64_t bound = m_settings.MaxRawFileSize;
    // Comparing against bound/512 avoids overflow in sectors*512: with a 1 MiB bound, 3000 sectors
    // give 1048576 bytes and 100 sectors give 51200.
    return sectors > bound / SectorSize ? bound : sectors * SectorSize;
}

CFileNode* CRawFileTreeBuilder::MakeTypeFolder(int typeId) {
    const CFileTypeTable& table = GetFileTypeTable();
    std::u16string name = table.GetDisplayText(typeId);
    // Falls back to the extension when the table has no display text.
    if (name.empty()) name = table.GetExtension(typeId);
    CFileNode* folder = NewNode(CRAWFileProperties::MakeFolder(std::move(name)));
    ParentOfTypeFolder(typeId)->PushFrontChild(folder);
    // Overwrites the entry, so after the 300th file m_folder points at the fresh wrapper folder.
    m_folder[typeId] = folder;
    return folder;
}

CFileNode* CRawFileTreeBuilder::ParentOfTypeFolder(int typeId) {
    if (!IsCameraRawType(typeId)) return m_root;
    // A raw photo is one picture whatever its maker: the twenty raw formats share one folder.
    if (!m_cameraRaw) {
        m_cameraRaw = NewNode(CRAWFileProperties::MakeFolder(GetString(StrCameraRawFamily)));
        m_root->PushFrontChild(m_cameraRaw);
    }
    return m_cameraRaw;
}

void CRawFileTreeBuilder::AddRawFile(const CRawFileInfo& file) {
    const int t = file.typeId;
    CFileNode* typeFolder = m_folder[t] ? m_folder[t] : MakeTypeFolder(t);
    const int number = ++m_counter[t];
    CFileNode* node = NewNode(
        CRAWFileProperties::MakeFile(FileName(number, GetFileTypeTable().GetExtension(t)), file.startSector, file.size));
    // Beyond the first 300 files the newest range folder (always the first child) takes them.
    CFileNode* target = number > FilesPerFolder ? typeFolder->GetFirstChild() : typeFolder;
    target->PushFrontChild(node);

    if (number % FilesPerFolder != 0) return;
    if (number == FilesPerFolder) {
        // The first 300 move into a range folder of their own inside a fresh type folder.
        Rename(typeFolder, RangeName(1, FilesPerFolder));
        // The old folder is detached before MakeTypeFolder, so the new one takes its place under
        // the same parent.
        ParentOfTypeFolder(t)->RemoveChild(typeFolder);
        CFileNode* fresh = MakeTypeFolder(t);
        fresh->PushFrontChild(typeFolder);
        typeFolder = fresh;
    }
    // At 600, for example, an empty 601-900 folder goes in front and receives file 601 onward.
    typeFolder->PushFrontChild(NewNode(CRAWFileProperties::MakeFolder(RangeName(number + 1, number + FilesPerFolder))));
}

void CRawFileTreeBuilder::FinishRangeFolders() {
    for (int t = 0; t <= MaxFileTypeId; ++t) {
        const int count = m_counter[t];
        if (count < FilesPerFolder) continue;
        CFileNode* newest = m_folder[t]->GetFirstChild();
        if (count % FilesPerFolder == 0) {
            // A count ending on a multiple of 300 leaves the newest range folder empty: drop it.
            m_folder[t]->RemoveChild(newest);
            DeleteSubtree(newest);
        } else {
            // Example: with 450 files the newest folder is renamed from 301-600 to 301-450.
            Rename(newest, RangeName(count / FilesPerFolder * FilesPerFolder + 1, count));
        }
    }
}

CFileSystemNode* BuildRawFileTree(IIterator<CRawFileInfo>& files, IIsClusterUsed* clusterUse,
                                  IDIRBuildCallback* progress, uint64_t deviceSectors) {
    const SearchSettings& settings = GetSearchSettings();
    if (!settings.SearchRawFiles) return nullptr;
    return CRawFileTreeBuilder(settings).Build(files, clusterUse, progress, deviceSectors);
}

}  // namespace quarra
