/*
 * Builds and updates a plain properties record whose state comes only from the constructor or the
 * setters.
 */
#include "model/MyFileProperties.h"

#include <limits>
#include <utility>

namespace quarra {

CMyFileProperties::CMyFileProperties(CCommonFileRecordInfo&& record, int validMask)
    : m_size(record.size),
      m_attributes(record.attributes),
      m_creationTime(record.creationTime),
      m_lastWriteTime(record.lastWriteTime),
      m_lastAccessTime(record.lastAccessTime),
      m_state(record.state),
      m_checkState(record.checkState),
      m_mark(record.mark),
      m_validMask(validMask),
      m_runList(std::move(record.runList)) {
    // Going through SetName caps the name at 0xFFFF characters, so the cast in GetNameLength never
    // cuts the length.
    SetName(record.name);
}

uint16_t CMyFileProperties::GetNameLength() const { return static_cast<uint16_t>(m_name.size()); }

int CMyFileProperties::SetMark(uint8_t mark) {
    const uint8_t previous = m_mark;
    m_mark = mark;
    // Widened to int, the result lies in 0..255.
    return previous;
}

void CMyFileProperties::SetName(std::u16string_view name) {
    m_name.assign(name.substr(0, std::numeric_limits<uint16_t>::max()));
}

// Sets all three times together and leaves the valid mask as it is.
void CMyFileProperties::SetTimes(uint64_t creation, uint64_t lastWrite, uint64_t lastAccess) {
    m_creationTime = creation;
    m_lastWriteTime = lastWrite;
    m_lastAccessTime = lastAccess;
}

}  // namespace quarra
