#pragma once
#include <memory>
#include <string_view>

#include "raw/IRawFileAnalyser.h"

namespace quarra {

// Video, audio and animation (src/raw/analysers/media); null for a name the family does not have.
std::unique_ptr<IRawFileAnalyser> CreateMediaAnalyser(std::string_view className);
// Documents, archives, mail and databases (src/raw/analysers/document).
std::unique_ptr<IRawFileAnalyser> CreateDocumentAnalyser(std::string_view className);

}  // namespace quarra
