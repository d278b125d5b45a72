#include "raw/analysers/other/OtherAnalysers.h"

namespace quarra {

std::unique_ptr<IRawFileAnalyser> CreateMediaAnalyser(std::string_view /*className*/) { return nullptr; }

}  // namespace quarra
