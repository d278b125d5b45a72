#include "model/SearchSettings.h"

namespace quarra {

SearchSettings& GetSearchSettings() {
    static SearchSettings settings;
    return settings;
}

}  // namespace quarra
