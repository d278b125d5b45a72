#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarra {

// A block of named shared memory (POSIX shm, mode 0600) mapped read/write. Only a
// block that belongs to this user and nobody else may use is ever mapped, and only
// when it is as large as asked: a smaller one would fault on access.
class CSharedMemory {
public:
    enum class Mode { Create, OpenExisting };

    CSharedMemory() = default;
    ~CSharedMemory() { Unmap(); }
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // name: "/" and one component. Create makes the block or takes an existing one of
    // ours, sized to size; OpenExisting fails when there is none. 0 or an errno value.
    int Map(const std::string& name, size_t size, Mode mode);
    void Unmap();
    uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

    // Removes the name; mappings already made stay valid.
    static bool Remove(const std::string& name);

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace quarra
