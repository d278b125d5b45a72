#pragma once
#include <cstdint>
#include <deque>
#include <optional>

#include "model/FileNode.h"

namespace quarra {

// Visits node and its whole subtree breadth-first (the node, its children in list order,
// then theirs) with a queue, so depth costs no stack.
template <class Visit>
void ForEachBreadthFirst(CFileNode* node, Visit&& visit) {
    if (node == nullptr) return;
    std::deque<CFileNode*> queue{node};
    while (!queue.empty()) {
        CFileNode* n = queue.front();
        queue.pop_front();
        for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) queue.push_back(c);
        visit(n);
    }
}

// Makes every location in the subtree of root count from a device on which root's sector 0 lies
// at sector `sectors`: file-system nodes' first sectors and the records of readers that keep
// them. For a tree built on a window of the device it will be read through.
void ShiftDeviceLocations(CFileNode* root, uint64_t sectors);

// A folder's check state as its direct children give it: 2 when all are 2, 0 when none is
// 1 or 2, else 1. Empty when no child has properties (the state then stays).
std::optional<uint8_t> CheckStateFromChildren(const CFileNode* folder);

}  // namespace quarra
