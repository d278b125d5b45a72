#pragma once
#include <string_view>
#include <vector>

#include "model/FileNode.h"

namespace quarra {

// Type id of a file name by the extension after its last dot; NoFileType without one.
int TypeIdOfFileName(std::u16string_view name);

// Removes (and deletes) every file below node whose type is not in selection, and every folder left
// empty by that. True when node still has a child. Deep trees are walked without recursion.
bool ApplyFileTypeFilter(CFileNode* node, const std::vector<int>& selection);

}  // namespace quarra
