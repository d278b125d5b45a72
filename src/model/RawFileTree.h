#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "model/FileSystemNode.h"
#include "model/FileTypeTable.h"
#include "model/Iterator.h"
#include "model/IIsClusterUsed.h"
#include "model/RawFileInfo.h"
#include "model/DIRBuildCallback.h"
#include "model/SearchSettings.h"

namespace quarra {

// Turns the carved files into the "Raw Files" folder: one folder per type (the camera raw types inside
// one "Camera raw" folder), files named FILE001.JPG,
// FILE002.JPG, ... per type, and range folders of 300 files ("1-300", "301-600", ...) once a type has
// more than 300 files.
class CRawFileTreeBuilder {
public:
    static constexpr int FilesPerFolder = 300;

    // settings gives the selected types and the size bound; it must outlive the builder.
    explicit CRawFileTreeBuilder(const SearchSettings& settings);

    // Lists the files in ascending start sector (files not of a selected type, and with a cluster-use
    // query those starting in an allocated cluster, are left out). A file of unknown size is listed up
    // to the next found file's start, at most the size bound and the device end (deviceSectors, 0 when
    // unknown). A cancel from progress ends the listing; what was built is returned. The caller owns
    // the root.
    CFileSystemNode* Build(IIterator<CRawFileInfo>& files, IIsClusterUsed* clusterUse, IDIRBuildCallback* progress,
                           uint64_t deviceSectors);

private:
    void AddRawFile(const CRawFileInfo& file);
    CFileNode* MakeTypeFolder(int typeId);
    CFileNode* ParentOfTypeFolder(int typeId);
    void FinishRangeFolders();
    uint64_t SizeOfUnknown(uint64_t start, uint64_t nextStart, uint64_t deviceSectors) const;

    const SearchSettings& m_settings;
    std::array<bool, MaxFileTypeId + 1> m_selected{};
    CFileSystemNode* m_root = nullptr;
    std::array<int, MaxFileTypeId + 1> m_counter{};
    std::array<CFileNode*, MaxFileTypeId + 1> m_folder{};
    CFileNode* m_cameraRaw = nullptr;
};

// Builds the "Raw Files" tree with the search settings in force; null when they do not ask for
// RAW files.
CFileSystemNode* BuildRawFileTree(IIterator<CRawFileInfo>& files, IIsClusterUsed* clusterUse,
                                  IDIRBuildCallback* progress, uint64_t deviceSectors);

}  // namespace quarra
