#pragma once
#include <memory>
#include <string_view>

#include "raw/IRawFileAnalyser.h"

namespace quarra {

// Build one analyser by class name ("FileJPGAnalyser", "FileOLEAnalyser", ...), or null when the
// family does not have it. Each family defines its own.
std::unique_ptr<IRawFileAnalyser> CreatePictureAnalyser(std::string_view className);
std::unique_ptr<IRawFileAnalyser> CreateOtherAnalyser(std::string_view className);

}  // namespace quarra
