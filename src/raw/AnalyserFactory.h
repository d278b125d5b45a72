#pragma once
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "raw/IRawFileAnalyser.h"

namespace quarra {

// Build one analyser by class name ("FileJPGAnalyser", "FileOLEAnalyser", ...), or null when the
// family does not have it. Each family defines its own.
std::unique_ptr<IRawFileAnalyser> CreatePictureAnalyser(std::string_view className);
std::unique_ptr<IRawFileAnalyser> CreateOtherAnalyser(std::string_view className);

// Picture family first, then the others; null when neither knows the name.
std::unique_ptr<IRawFileAnalyser> CreateAnalyser(std::string_view className);

using AnalyserCreator = std::function<std::unique_ptr<IRawFileAnalyser>(std::string_view className)>;
using AnalyserList = std::vector<std::unique_ptr<IRawFileAnalyser>>;

// Whether an analyser of this analyser type id already covers typeId (the OLE and PDF analysers
// cover several types, every other one its own).
bool AnalyserHandlesType(int analyserTypeId, int typeId);

// The analysers for the selected types, in selection order; a type already covered adds nothing, and
// analysers that do not exist (null from create) are left out.
AnalyserList BuildAnalyserList(const std::vector<int>& typeIds, const AnalyserCreator& create = CreateAnalyser);

}  // namespace quarra
