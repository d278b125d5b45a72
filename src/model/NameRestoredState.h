#pragma once
#include <cstdint>

namespace quarra {

// A GetState flag beside those of IFileProperties.h (0x04 is the one they leave free): a deleted short
// name whose lost first letter was taken from the files beside it.
constexpr uint16_t FileStateNameRestored = 0x04;

}  // namespace quarra
