#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "recovery/JpegReassembly.h"

namespace quarra {

class CFileNode;
class IStorageDev;

struct PictureCheckSummary {
    size_t checked = 0;  // pictures decoded or judged by the reassembly
    size_t damaged = 0;  // of them, marked FileStateDamaged
};

// Marks every picture that does not decode to its end as damaged (FileStateDamaged): the deleted
// FAT and exFAT JPEGs that the reassembly left broken, and the carved JPEGs, decoded here through
// their runs. progress(done, total) is called between pictures; false stops. Runs after the scan,
// on the session's worker, never in the per-sector loop.
PictureCheckSummary MarkDamagedPictures(CFileNode* root, IStorageDev* device,
                                        const std::vector<JpegReassemblyOutcome>& reassembled,
                                        const std::function<bool(size_t done, size_t total)>& progress = {});

}  // namespace quarra
