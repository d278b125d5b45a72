/*
 * Builds the directory-entry validity checks from the search settings' date and time switches.
 */
#include "fat/FATDirEntry.h"
#include "model/SearchSettings.h"

namespace quarra {

FATEntryChecks CurrentFATEntryChecks() {
    const SearchSettings& s = GetSearchSettings();
    return FATEntryChecks{s.CheckEntryDates != 0, s.CheckEntryTimes != 0};
}

}  // namespace quarra
