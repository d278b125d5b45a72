/*
 * Builds the analyser for a class name, trying the media family first and the document family
 * otherwise.
 */
#include "raw/AnalyserFactory.h"
#include "raw/analysers/other/OtherAnalysers.h"

namespace quarra {

std::unique_ptr<IRawFileAnalyser> CreateOtherAnalyser(std::string_view className) {
    if (auto analyser = CreateMediaAnalyser(className)) return analyser;
    // Reached only when the media family returns null; whatever the document family returns, null
    // included, is passed on.
    return CreateDocumentAnalyser(className);
}

}  // namespace quarra
