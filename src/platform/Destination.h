#pragma once
#include <cstdint>
#include <string>

namespace quarra {

// Creates the folder and its missing parents (mode 0755): 0 or an errno value.
int CreateFolderPath(const std::string& path);

// Whether a folder lies on the scanned source: the same block device or a partition of it, or for an
// image file, the image itself. Writing there could overwrite what is being recovered.
bool IsDestinationOnSource(const std::string& destination, const std::string& source);

// Bytes an unprivileged writer may still use below the folder; UINT64_MAX when unknown.
uint64_t FreeBytesAt(const std::string& folder);

// Creates and removes a uniquely named file in the folder: 0 or the errno that stopped it.
int ProbeWritable(const std::string& folder);

}  // namespace quarra
