#pragma once
#include <cstdint>

namespace quarra {

class IDataRunList;

// Attribute word: the Windows attribute bits, except that 0x40 marks an EFS-encrypted file
// (a file both encrypted and compressed carries 0x40 only).
enum FileAttributeBits : uint16_t {
    FileAttrReadOnly = 0x01,
    FileAttrHidden = 0x02,
    FileAttrSystem = 0x04,
    FileAttrDirectory = 0x10,
    FileAttrArchive = 0x20,
    FileAttrEncrypted = 0x40,
    FileAttrReparsePoint = 0x400,
    FileAttrCompressed = 0x800,
};

// GetState flags (stored as one byte).
enum FileStateFlags : uint16_t {
    FileStateExisting = 0x00,
    FileStateDeleted = 0x01,
    FileStateRawAlt = 0x02,      // shown as RAW by the file list, like 0x10
    FileStateLostItem = 0x08,    // placed in a folder made up for lost items (that folder: 0x09)
    FileStateCarved = 0x10,      // found by the RAW search
    FileStateMadeUpFolder = 0x20,  // numbered and lost-item folders a reader creates itself
    FileStatePartial = 0x40,     // only the part of the data its run list holds could be proven
    FileStateDamaged = 0x80,     // a picture or clip whose data does not hold together to its end
};

// Check states of a node.
enum CheckState : uint8_t {
    CheckStateUnchecked = 0,
    CheckStatePartial = 1,  // folders only
    CheckStateChecked = 2,
    CheckStateToggle = 3,   // argument of SetSubtreeCheckState only
};

// GetValidMask bits: which of GetName..GetState carry real values. Test the bit before
// using the slot.
enum ValidMaskBits : int {
    ValidName = 0x01,
    ValidSize = 0x02,
    ValidAttributes = 0x04,
    ValidCreationTime = 0x08,
    ValidLastWriteTime = 0x10,
    ValidLastAccessTime = 0x20,
    ValidState = 0x40,
    ValidMaskFileSystem = 0xFF,  // FAT, exFAT and NTFS properties
    ValidMaskCarved = 0x1C7,     // carved files: no times
};

// What the rest of the system knows about one found file or folder, whatever file system
// it came from. One per node; the node owns it, and it owns its run list.
class IFileProperties {
public:
    virtual ~IFileProperties() = default;

    virtual uint16_t GetNameLength() const = 0;
    // Zero-terminated; never null (an empty text when there is no name).
    virtual const char16_t* GetName() const = 0;
    virtual uint64_t GetSize() const = 0;
    virtual uint16_t GetAttributes() const = 0;
    // FILETIME values (100 ns since 1601-01-01 UTC).
    virtual uint64_t GetCreationTime() const = 0;
    virtual uint64_t GetLastWriteTime() const = 0;
    virtual uint64_t GetLastAccessTime() const = 0;
    virtual uint16_t GetState() const = 0;
    virtual uint8_t GetCheckState() const = 0;
    virtual void SetCheckState(uint8_t state) = 0;
    // Owned by the properties; null when there is no data or it cannot be recovered.
    virtual IDataRunList* GetDataRunList() const = 0;
    virtual int GetValidMask() const = 0;
    virtual uint8_t GetMark() const = 0;
    // Stores the mark; the result (previous value or 1) is not used by callers.
    virtual int SetMark(uint8_t mark) = 0;
    // Adds state flags found after the tree was built (FileStateDamaged); kinds that keep no
    // state of their own ignore it.
    virtual void AddState(uint16_t flags) { (void)flags; }
};

}  // namespace quarra
