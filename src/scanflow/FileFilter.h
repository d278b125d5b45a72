#pragma once
#include <cstdint>

#include "model/FileSystemNode.h"
#include "model/IFileProperties.h"

namespace quarra {

class IFileFilter {
public:
    virtual ~IFileFilter() = default;
    virtual bool Matches(const IFileProperties& properties) const = 0;
};

// Files by attributes: -1 takes every file with valid attributes; another mask takes the files that
// carry any of its attribute bits.
class CFileAttributeFilter : public IFileFilter {
public:
    explicit CFileAttributeFilter(int32_t mask) : m_mask(mask) {}
    bool Matches(const IFileProperties& properties) const override;

private:
    int32_t m_mask;
};

// Files by state: -1 takes every file with a valid state; a mask with any of 0x1, 0x2, 0x4 takes
// every file whose state is not 0 (deleted, lost or carved). A mask with FileStatePartial or
// FileStateDamaged also takes the files marked so, whatever else their state.
class CFileStateFilter : public IFileFilter {
public:
    explicit CFileStateFilter(int32_t mask) : m_mask(mask) {}
    bool Matches(const IFileProperties& properties) const override;

private:
    int32_t m_mask;
};

// Moves the files of source that filter accepts, with the folders leading to them, under a new
// top node that takes source's name, label, location and type; everything else is freed, source
// included. The caller owns the result.
CFileSystemNode* CopyFilteredTree(CFileSystemNode* source, const IFileFilter& filter);

}  // namespace quarra
