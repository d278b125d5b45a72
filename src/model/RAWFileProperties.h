#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/IFileProperties.h"
#include "model/RAWDataRunList.h"

namespace quarra {

// Properties of a carved file or of a folder of the "Raw Files" tree. No times are known.
class CRAWFileProperties : public IFileProperties {
public:
    // A carved file of size bytes starting at startSector: one run of ceil(size / 512) sectors.
    static std::unique_ptr<CRAWFileProperties> MakeFile(std::u16string name, uint64_t startSector, uint64_t size);
    // A folder of the RAW tree: directory attribute, carved state, a run that points nowhere.
    static std::unique_ptr<CRAWFileProperties> MakeFolder(std::u16string name);

    uint16_t GetNameLength() const override { return uint16_t(m_name.size()); }
    const char16_t* GetName() const override { return m_name.c_str(); }
    uint64_t GetSize() const override { return m_size; }
    uint16_t GetAttributes() const override { return m_attributes; }
    uint64_t GetCreationTime() const override { return 0; }
    uint64_t GetLastWriteTime() const override { return 0; }
    uint64_t GetLastAccessTime() const override { return 0; }
    uint16_t GetState() const override { return m_state; }
    void AddState(uint16_t flags) override { m_state = uint8_t(m_state | flags); }
    uint8_t GetCheckState() const override { return m_checkState; }
    void SetCheckState(uint8_t state) override { m_checkState = state; }
    IDataRunList* GetDataRunList() const override { return m_runs.get(); }
    int GetValidMask() const override { return ValidMaskCarved; }
    uint8_t GetMark() const override { return m_mark; }
    int SetMark(uint8_t mark) override {
        m_mark = mark;
        return 1;
    }

    // Names are at most 254 characters; longer ones are cut.
    void SetName(std::u16string name);
    // A file found in pieces: its sector runs in file order, and the size they hold.
    void SetExtent(const std::vector<DataRun>& sectorRuns, uint64_t size);

private:
    CRAWFileProperties() = default;

    std::u16string m_name;
    uint64_t m_size = 0;
    uint16_t m_attributes = 0;
    uint8_t m_checkState = 0;
    uint8_t m_mark = 0;
    uint8_t m_state = 0;
    std::unique_ptr<CRAWDataRunList> m_runs = std::make_unique<CRAWDataRunList>();
};

}  // namespace quarra
