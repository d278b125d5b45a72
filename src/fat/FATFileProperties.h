#pragma once
#include <cstdint>
#include <memory>

#include "model/MyFileProperties.h"

namespace quarra {

// Cluster value of folders made up by the reader (no cluster, no parent).
constexpr uint32_t FATNoCluster = 0xFFFFFFFF;

// Properties of one FAT entry (or of a folder the reader made up).
class CFATFileProperties : public CMyFileProperties {
public:
    CFATFileProperties() { SetValidMask(ValidMaskFileSystem); }

    int SetMark(uint8_t mark) override {
        CMyFileProperties::SetMark(mark);
        return 1;
    }

    uint32_t GetFirstCluster() const { return m_firstCluster; }
    void SetFirstCluster(uint32_t cluster) { m_firstCluster = cluster; }
    uint32_t GetParentCluster() const { return m_parentCluster; }
    void SetParentCluster(uint32_t cluster) { m_parentCluster = cluster; }

private:
    uint32_t m_firstCluster = 0;
    uint32_t m_parentCluster = FATNoCluster;
};

// One entry group: long-name pieces followed by the short entry. Null when the group holds no
// short entry. Extents are left to the caller.
std::unique_ptr<CFATFileProperties> MakeFATFileProperties(const uint8_t* entries, size_t length);

}  // namespace quarra
