/*
 * Creates properties for carved files and RAW-tree folders through factories; names are capped at
 * 254 characters, and SetExtent may later replace a file's run list.
 */
#include "model/RAWFileProperties.h"

namespace quarra {
namespace {

constexpr size_t MaxNameLength = 254;

}  // namespace

std::unique_ptr<CRAWFileProperties> CRAWFileProperties::MakeFile(std::u16string name, uint64_t startSector,
                                                                 uint64_t size) {
    std::unique_ptr<CRAWFileProperties> properties(new CRAWFileProperties());
    properties->SetName(std::move(name));
    properties->m_size = size;
    properties->m_attributes = FileAttrArchive;
    properties->m_state = FileStateExisting;
    // One run covers the whole size in sectors: 1000 bytes give two sectors, and a size of 0 gives
    // none.
    properties->m_runs->AddRun(startSector, CRAWDataRunList::SectorsForSize(size));
    return properties;
}

void CRAWFileProperties::SetExtent(const std::vector<DataRun>& sectorRuns, uint64_t size) {
    auto runs = std::make_unique<CRAWDataRunList>();
    for (const DataRun& r : sectorRuns)
        if (r.start >= 0) runs->AddRun(uint64_t(r.start), r.length);
    // The previous run list is freed here.
    m_runs = std::move(runs);
    m_size = size;
}

std::unique_ptr<CRAWFileProperties> CRAWFileProperties::MakeFolder(std::u16string name) {
    std::unique_ptr<CRAWFileProperties> properties(new CRAWFileProperties());
    properties->SetName(std::move(name));
    properties->m_attributes = FileAttrDirectory;
    properties->m_state = FileStateCarved;
    // A folder's run starts at the sector with every bit set and holds nothing.
    properties->m_runs->IDataRunList::AddRun(DataRun{SparseRunStart, 0});
    return properties;
}

void CRAWFileProperties::SetName(std::u16string name) {
    // A 300-character name keeps its first 254.
    if (name.size() > MaxNameLength) name.resize(MaxNameLength);
    m_name = std::move(name);
}

}  // namespace quarra
