/*
 * Maps anonymous private memory one huge page larger than asked and rounds the start up to the
 * next 2 MiB boundary. It hands out that aligned part and asks the kernel to back it with huge
 * pages. The original mapping and its size are kept apart from the aligned pointer because munmap
 * needs them. On any failure every field stays empty, so Data is null and Size is 0.
 */
#include "platform/LargeBuffer.h"

#include <sys/mman.h>

#include <utility>

namespace quarra {

namespace {
constexpr size_t HugePage = size_t{2} << 20;
}

CLargeBuffer::CLargeBuffer(size_t bytes) {
    // This limit keeps bytes + HugePage from wrapping around.
    if (bytes == 0 || bytes > SIZE_MAX - HugePage) return;
    // One spare huge page lets the buffer start on a huge-page boundary.
    const size_t mappingSize = bytes + HugePage;
    void* mapping = ::mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    const auto start = reinterpret_cast<uintptr_t>(mapping);
    // A mapping starting 4096 bytes past a boundary moves up by 2 MiB minus 4096. The spare huge
    // page always covers that shift.
    auto* data = reinterpret_cast<uint8_t*>((start + HugePage - 1) & ~(uintptr_t{HugePage} - 1));
    ::madvise(data, bytes, MADV_HUGEPAGE);  // only a hint: without huge pages the buffer still works
    m_mapping = mapping;
    m_mappingSize = mappingSize;
    m_data = data;
    m_size = bytes;
}

CLargeBuffer::~CLargeBuffer() { Release(); }

CLargeBuffer::CLargeBuffer(CLargeBuffer&& other) noexcept
    : m_mapping(std::exchange(other.m_mapping, nullptr)),
      m_mappingSize(std::exchange(other.m_mappingSize, 0)),
      m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)) {}

CLargeBuffer& CLargeBuffer::operator=(CLargeBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_mappingSize = std::exchange(other.m_mappingSize, 0);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void CLargeBuffer::Release() {
    // The whole original mapping is unmapped, not just the aligned part.
    if (m_mapping) ::munmap(m_mapping, m_mappingSize);
    m_mapping = nullptr;
    m_data = nullptr;
    m_size = 0;
}

}  // namespace quarra
