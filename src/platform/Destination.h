#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quarra {

// Creates the folder and its missing parents (mode 0755): 0 or an errno value. The folders it made
// are appended to created, outermost first, so that a caller can take them back.
int CreateFolderPath(const std::string& path, std::vector<std::string>* created = nullptr);

// Removes folders CreateFolderPath made, innermost first; a folder that is no longer empty stays.
void RemoveCreatedFolders(const std::vector<std::string>& created);

// The existing non-folder that stops the destination from being a folder (the destination itself
// or one of its ancestors); "" when there is none.
std::string FileInTheWay(const std::string& destination);

// Whether a folder lies on the scanned source: the same block device or a partition of it, or for an
// image file, the image itself. A file system mounted from an image file (a loop device) lies where
// that image lies. Writing there could overwrite what is being recovered. sysfsRoot is where the
// kernel's device tree is read.
bool IsDestinationOnSource(const std::string& destination, const std::string& source,
                           const std::string& sysfsRoot = "/sys");

// Bytes an unprivileged writer may still use below the folder; UINT64_MAX when unknown.
uint64_t FreeBytesAt(const std::string& folder);

// Creates and removes a uniquely named file in the folder: 0 or the errno that stopped it.
int ProbeWritable(const std::string& folder);

// Whether the folder (an open descriptor) lies on a file system that takes only the names Windows
// allows (FAT, exFAT, NTFS, SMB shares, and FUSE mounts of them that refuse ':' or '?'): its file
// system type says so, or a probe name holding those characters cannot be created there.
bool NeedsWindowsNames(int folderFd);

}  // namespace quarra
