#pragma once
#include <string>

namespace quarra::cli {

// The text for an errno from opening a disk or image: what went wrong and how to fix it.
std::string OpenErrorText(const std::string& path, int error);

}  // namespace quarra::cli
