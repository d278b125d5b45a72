#pragma once
#include <string>
#include <unordered_map>

namespace quarra {

// Texts of the user interface and the engine by number. The built-in texts are English; a
// translation table loaded later replaces the ones it holds.
std::u16string GetString(int stringId);  // empty when the number is unknown

// Replaces the current translation (an empty map returns to English). Call it before the texts
// are used (the file type table keeps the texts of its first use).
void SetTranslatedStrings(std::unordered_map<int, std::u16string> texts);

// String numbers used by the engine.
enum StringId : int {
    StrGroupGraphics = 173,
    StrGroupDocuments = 174,
    StrGroupArchives = 175,
    StrGroupMultimedia = 176,
    StrGroupEmail = 177,
    StrGroupDatabases = 178,
    StrRoot = 209,
    StrDisposeRawFiles = 1501,
    StrRawFiles = 1502,
    // Ours, beyond the original texts.
    StrCameraRawFamily = 2034,  // the folder that gathers the camera raw types
    StrCheckingDeletedPictures = 2035,
    StrCheckingPictures = 2036,
};

}  // namespace quarra
