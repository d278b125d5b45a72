#pragma once
#include "scan/IFileSystemSearchController.h"

namespace quarra {

// Something that runs a list of search controllers over a device.
class IContainerofFileSystemSearchController {
public:
    virtual ~IContainerofFileSystemSearchController() = default;
    // Controllers see each chunk in the order they were added; not owned.
    virtual void AddController(IFileSystemSearchController* controller) = 0;
};

}  // namespace quarra
