#pragma once
#include <string>
#include <vector>

namespace quarra {

// Small reads of the kernel's device tree (/sys/block and below). Everything answers "" or an
// empty list when the path cannot be read.

// A one-line attribute file without its trailing newline (at most 4 KiB are read).
std::string ReadSysfsAttribute(const std::string& path);
// Entry names of a folder, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& path);
// The path with every symbolic link resolved.
std::string ResolvePath(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace quarra
