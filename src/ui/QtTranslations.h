#pragma once
#include "ui/LanguageSwitch.h"

namespace quarra {

// ApplyLanguage, and on success Qt's own texts too (Yes, No, Cancel of the message boxes and the
// file dialog) in the same language, where the system has Qt's translations.
LanguageSwitchResult SwitchLanguage(int command, bool save);

}  // namespace quarra
