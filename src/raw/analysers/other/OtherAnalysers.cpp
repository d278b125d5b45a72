#include "raw/AnalyserFactory.h"

namespace quarra {

std::unique_ptr<IRawFileAnalyser> CreateOtherAnalyser(std::string_view /*className*/) { return nullptr; }

}  // namespace quarra
