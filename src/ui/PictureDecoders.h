#pragma once
#include <memory>

#include "ui/PictureDecoder.h"

namespace quarra {

// The decoder families, in the order DecodePicture asks them. Qt's readers come last and also take
// whatever no family recognises.
std::unique_ptr<IPictureDecoder> MakeRawPictureDecoder();
std::unique_ptr<IPictureDecoder> MakeHeifPictureDecoder();
std::unique_ptr<IPictureDecoder> MakeClipFrameDecoder();
std::unique_ptr<IPictureDecoder> MakeQtPictureDecoder();

// Lower-case suffixes of camera raw files and of clips.
bool IsRawSuffix(const QString& suffix);
bool IsClipSuffix(const QString& suffix);
// The major brands of HEIF and AVIF pictures (an ISO media file's ftyp).
bool IsHeifBrand(const QByteArray& brand);

}  // namespace quarra
