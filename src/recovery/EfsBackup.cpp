/*
 * Builds the headers of the raw EFS backup format and streams an encrypted file through them.
 * CEfsBackupWriter needs the calls in order: Begin writes the file header, the $EFS stream and the
 * data stream header; Write gathers data into 65536-byte blocks and writes each full one behind
 * its block header; Finish writes whatever is left as the last block. m_remaining counts down the
 * file's real size, so each block header can record how many of its bytes belong to the file.
 */
#include "recovery/EfsBackup.h"

#include <span>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace quarra {

namespace {

// Stores v little-endian, low byte first, in a[at] to a[at + 3].
void Put32(std::span<uint8_t> a, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) a[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(std::span<uint8_t> a, size_t at, uint16_t v) {
    a[at] = static_cast<uint8_t>(v);
    a[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Texts of the format are UTF-16LE without a terminator.
void PutText(std::span<uint8_t> a, size_t at, std::string_view text) {
    // Each character becomes one 16-bit unit holding its byte value, so a four-letter text takes 8
    // bytes.
    for (size_t i = 0; i < text.size(); ++i) Put16(a, at + 2 * i, static_cast<uint8_t>(text[i]));
}

}  // namespace

std::array<uint8_t, EfsFileHeaderSize> MakeEfsFileHeader(uint32_t efsStreamLength) {
    std::array<uint8_t, EfsFileHeaderSize> h{};
    Put32(h, 0, 0x100);
    PutText(h, 4, "ROBS");
    Put32(h, 20, 30);
    PutText(h, 24, "NTFS");
    Put32(h, 44, 2);
    Put16(h, 48, 0x1910);
    // The stored length is the $EFS stream length plus 16, so a 300-byte stream gives 316.
    Put32(h, 50, efsStreamLength + 16);
    PutText(h, 54, "GURE");
    return h;
}

std::array<uint8_t, EfsDataStreamHeaderSize> MakeEfsDataStreamHeader() {
    std::array<uint8_t, EfsDataStreamHeaderSize> h{};
    Put32(h, 0, EfsDataStreamHeaderSize);
    PutText(h, 4, "NTFS");
    Put32(h, 24, 14);
    PutText(h, 28, "::$DATA");
    return h;
}

std::array<uint8_t, EfsBlockHeaderSize> MakeEfsBlockHeader(uint32_t dataLength, uint16_t blockNumber,
                                                           uint32_t remainingSize) {
    std::array<uint8_t, EfsBlockHeaderSize> h{};
    Put32(h, 0, dataLength + EfsBlockHeaderSize);
    PutText(h, 4, "GURE");
    Put16(h, 18, blockNumber);
    Put32(h, 24, 496);
    // The real bytes in this block: when sector rounding pads the last block, 1000 bytes left with
    // dataLength 1024 gives 1000.
    const uint32_t inBlock = std::min(remainingSize, dataLength);
    Put32(h, 28, inBlock);
    Put32(h, 32, inBlock);
    Put32(h, 36, 0x10100000);
    Put32(h, 40, 0x0001010B);
    Put32(h, 44, dataLength);
    return h;
}

bool CEfsBackupWriter::Begin(const uint8_t* efsStream, size_t efsLength) {
    const auto fileHeader = MakeEfsFileHeader(static_cast<uint32_t>(efsLength));
    const auto streamHeader = MakeEfsDataStreamHeader();
    m_block.reserve(EfsBlockDataSize);
    // The && chain stops at the first failed write, and the three pieces must go out in this
    // order.
    return m_out.Write(fileHeader.data(), fileHeader.size()) && m_out.Write(efsStream, efsLength) &&
           m_out.Write(streamHeader.data(), streamHeader.size());
}

bool CEfsBackupWriter::Write(const uint8_t* data, size_t length) {
    while (length > 0) {
        const size_t take = std::min(length, EfsBlockDataSize - m_block.size());
        m_block.insert(m_block.end(), data, data + take);
        data += take;
        length -= take;
        // A full block is flushed at once, so m_block never holds more than one block; data that
        // fill blocks exactly leave Finish an empty block to write.
        if (m_block.size() == EfsBlockDataSize && !FlushBlock()) return false;
    }
    return true;
}

bool CEfsBackupWriter::FlushBlock() {
    const auto length = static_cast<uint32_t>(m_block.size());
    // The header field is 32 bits, so larger remainders are clamped to UINT32_MAX.
    const auto remaining = static_cast<uint32_t>(std::min<uint64_t>(m_remaining, UINT32_MAX));
    const auto header = MakeEfsBlockHeader(length, m_blockNumber++, remaining);
    // Padding past fileSize takes m_remaining down to zero and no further.
    m_remaining -= std::min<uint64_t>(m_remaining, length);
    const bool ok = m_out.Write(header.data(), header.size()) && m_out.Write(m_block.data(), m_block.size());
    m_block.clear();
    return ok;
}

bool CEfsBackupWriter::Finish() {
    // Always writes a block, even an empty one, which marks the end.
    return FlushBlock();
}

}  // namespace quarra
