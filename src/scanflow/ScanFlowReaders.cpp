/*
 * Creates the FAT, NTFS and exFAT controllers and reads lost file records from a controller. Only
 * the NTFS controller reports such a count; any other controller, or null, gives 0.
 */
#include "scanflow/ScanFlowReaders.h"

#include "fat/ExFatSearchController.h"
#include "fat/FATSearchController.h"
#include "ntfs/NTFSSearchController.h"

namespace quarra {

void AppendFileSystemControllers(std::vector<std::unique_ptr<IFileSystemSearchController>>& controllers) {
    controllers.push_back(std::make_unique<CFATSearchController>());
    controllers.push_back(std::make_unique<CNTFSSearchController>());
    controllers.push_back(std::make_unique<CExFatSearchController>());
}

uint64_t UnreadableRecordsOf(const IFileSystemSearchController* controller) {
    const auto* ntfs = dynamic_cast<const CNTFSSearchController*>(controller);
    return ntfs != nullptr ? ntfs->UnreadableMftRecords() : 0;
}

}  // namespace quarra
