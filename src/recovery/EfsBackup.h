#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarra {

// Where the writer sends the bytes of one recovered file.
class IByteSink {
public:
    virtual ~IByteSink() = default;
    // True only when every byte was taken.
    virtual bool Write(const uint8_t* data, size_t length) = 0;
};

constexpr size_t EfsFileHeaderSize = 66;
constexpr size_t EfsDataStreamHeaderSize = 42;
constexpr size_t EfsBlockHeaderSize = 512;
constexpr size_t EfsBlockDataSize = 65536;
// Largest encryption metadata stream the writer takes from the NTFS reader.
constexpr size_t MaxEfsStreamSize = 65536;

std::array<uint8_t, EfsFileHeaderSize> MakeEfsFileHeader(uint32_t efsStreamLength);
std::array<uint8_t, EfsDataStreamHeaderSize> MakeEfsDataStreamHeader();
std::array<uint8_t, EfsBlockHeaderSize> MakeEfsBlockHeader(uint32_t dataLength, uint16_t blockNumber,
                                                           uint32_t remainingSize);

// Writes an encrypted file in the raw EFS backup format: the file header and the $EFS
// stream, the data stream header, then the encrypted data in blocks of 65536 bytes, each
// behind its block header. The last block is the first one shorter than 65536 bytes (an
// empty one when the data fill the blocks exactly).
class CEfsBackupWriter : public IByteSink {
public:
    // fileSize is the real size; the data written may be longer (rounded up to sectors).
    CEfsBackupWriter(IByteSink& out, uint64_t fileSize) : m_out(out), m_remaining(fileSize) {}

    bool Begin(const uint8_t* efsStream, size_t efsLength);
    bool Write(const uint8_t* data, size_t length) override;
    // Writes the last block.
    bool Finish();

private:
    bool FlushBlock();

    IByteSink& m_out;
    uint64_t m_remaining;
    uint16_t m_blockNumber = 0;
    std::vector<uint8_t> m_block;
};

}  // namespace quarra
