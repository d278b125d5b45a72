#pragma once
#include <memory>

#include "ui/PictureDecoder.h"

namespace quarra {

// The decoder families, in the order DecodePicture asks them; Qt's readers come last and take
// whatever the others do not recognise.
std::unique_ptr<IPictureDecoder> MakeQtPictureDecoder();

}  // namespace quarra
