#include <memory>
#include <string_view>

namespace quarra {

class IRawFileAnalyser;

// Builds the picture analyser named className, or null when the name is not one of ours.
std::unique_ptr<IRawFileAnalyser> CreatePictureAnalyser(std::string_view className);

std::unique_ptr<IRawFileAnalyser> CreatePictureAnalyser(std::string_view /*className*/) { return nullptr; }

}  // namespace quarra
