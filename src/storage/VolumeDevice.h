#pragma once
#include <cstdint>
#include <string>

#include "platform/RawDevice.h"
#include "storage/IStorageDev.h"

namespace quarra {

// A volume opened by drive letter. Only the floppy drives have letters here:
// A: is /dev/fd0 and B: is /dev/fd1; every other letter maps to nothing.
class CVolumeDevice : public IStorageDev {
public:
    explicit CVolumeDevice(char letter);
    // The same device over a path of the caller's choice (a floppy image).
    CVolumeDevice(char letter, std::string path);
    ~CVolumeDevice() override = default;

    // No bounds check of its own: the medium's end decides.
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override;
    int GetDeviceType() override { return DevTypeVolume; }
    bool Open();
    bool Close();

    // MediaTypeFloppy for an open drive, 0 when closed or without an answer.
    int GetMediaType() const;
    // errno of the last failed Open; EINVAL for a character that is no letter,
    // ENODEV for a letter with no device behind it.
    int GetOpenError() const { return m_openError; }
    char GetLetter() const { return m_letter; }

    // The device a letter stands for, or "" when there is none.
    static std::string FloppyPath(char letter);

private:
    CRawDevice m_raw;
    char m_letter;
    std::string m_path;
    int m_openError = 0;
};

}  // namespace quarra
