#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/CommonFileRecordInfo.h"
#include "model/IDataRunList.h"
#include "model/IFileProperties.h"

namespace quarra {

// A plain properties record whose every value is set from outside: the top node's
// properties, and a ready base for properties that only store what a reader found.
// Names longer than 0xFFFF characters are cut.
class CMyFileProperties : public IFileProperties {
public:
    CMyFileProperties() = default;
    // Takes the record's values and its run list.
    explicit CMyFileProperties(CCommonFileRecordInfo&& record, int validMask = ValidMaskFileSystem);

    uint16_t GetNameLength() const override;
    const char16_t* GetName() const override { return m_name.c_str(); }
    uint64_t GetSize() const override { return m_size; }
    uint16_t GetAttributes() const override { return m_attributes; }
    uint64_t GetCreationTime() const override { return m_creationTime; }
    uint64_t GetLastWriteTime() const override { return m_lastWriteTime; }
    uint64_t GetLastAccessTime() const override { return m_lastAccessTime; }
    uint16_t GetState() const override { return m_state; }
    uint8_t GetCheckState() const override { return m_checkState; }
    void SetCheckState(uint8_t state) override { m_checkState = state; }
    IDataRunList* GetDataRunList() const override { return m_runList.get(); }
    int GetValidMask() const override { return m_validMask; }
    uint8_t GetMark() const override { return m_mark; }
    int SetMark(uint8_t mark) override;  // returns the previous mark

    void SetName(std::u16string_view name);
    void SetSize(uint64_t size) { m_size = size; }
    void SetAttributes(uint16_t attributes) { m_attributes = attributes; }
    void SetTimes(uint64_t creation, uint64_t lastWrite, uint64_t lastAccess);
    void SetState(uint8_t state) { m_state = state; }
    void AddState(uint16_t flags) override { m_state = uint8_t(m_state | flags); }
    void SetValidMask(int mask) { m_validMask = mask; }
    // Takes ownership; replaces (and frees) any previous list.
    void SetDataRunList(std::unique_ptr<IDataRunList> runList) { m_runList = std::move(runList); }

protected:
    std::u16string m_name;
    uint64_t m_size = 0;
    uint16_t m_attributes = 0;
    uint64_t m_creationTime = 0;
    uint64_t m_lastWriteTime = 0;
    uint64_t m_lastAccessTime = 0;
    uint8_t m_state = 0;
    uint8_t m_checkState = 0;
    uint8_t m_mark = 0;
    int m_validMask = 0;
    std::unique_ptr<IDataRunList> m_runList;
};

}  // namespace quarra
