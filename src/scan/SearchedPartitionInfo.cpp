/*
 * Copies a volume label into the fixed 16-unit array and reads it back.
 */
#include "scan/SearchedPartitionInfo.h"

#include <algorithm>

namespace quarra {

void CSearchedPartitionInfo::SetVolumeLabel(std::u16string_view label) {
    VolumeLabel.fill(0);
    std::copy_n(label.begin(), std::min(label.size(), VolumeLabel.size()), VolumeLabel.begin());
}

std::u16string CSearchedPartitionInfo::GetVolumeLabel() const {
    // A label of exactly 16 units has no zero after it, so find returns end() and all 16 units
    // come back.
    const auto end = std::find(VolumeLabel.begin(), VolumeLabel.end(), u'\0');
    return std::u16string(VolumeLabel.begin(), end);
}

}  // namespace quarra
