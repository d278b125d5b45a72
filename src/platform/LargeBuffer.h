#pragma once
#include <cstddef>
#include <cstdint>

namespace quarra {

// A large zero-filled working buffer (several megabytes of read-ahead chunks). Backed by huge pages
// where the system offers them: touching fresh memory page by page can cost more than filling it.
class CLargeBuffer {
public:
    CLargeBuffer() = default;
    explicit CLargeBuffer(size_t bytes);
    ~CLargeBuffer();
    CLargeBuffer(const CLargeBuffer&) = delete;
    CLargeBuffer& operator=(const CLargeBuffer&) = delete;
    CLargeBuffer(CLargeBuffer&& other) noexcept;
    CLargeBuffer& operator=(CLargeBuffer&& other) noexcept;

    // Null when the memory could not be had.
    uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_data ? m_size : 0; }

private:
    void Release();

    void* m_mapping = nullptr;
    size_t m_mappingSize = 0;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace quarra
