#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quarra {

// Longest name component most Linux file systems accept, in bytes.
constexpr size_t MaxNameBytes = 255;

// UTF-16 as read from a medium to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// A name from a medium made fit to be one path component: "/" , NUL and control characters
// become "_", "." and ".." become "_" and "__", an empty name becomes "_", and a name over
// maxBytes is shortened keeping its extension. The result never leaves its folder. With
// windowsNames (a FAT, exFAT or NTFS destination, a USB stick) the characters \ : * ? " < > |
// become "_" too, trailing dots and spaces become "_", and device names (CON, NUL, COM1, ...)
// get a "_" in front: legal names on Linux that such a destination refuses or changes.
std::string MakeSafeName(std::u16string_view name, size_t maxBytes = MaxNameBytes, bool windowsNames = false);

// Cuts a UTF-8 name to at most maxBytes, keeping its extension (from the last '.', when that
// is short enough to keep) and never splitting a character.
std::string ShortenKeepingExtension(std::string_view name, size_t maxBytes = MaxNameBytes);

// The numbered variant of a name: "base_NNN.ext" ("readme_000" without an extension; with
// keepExtension false, always "name_NNN"), at least three digits, numbers past 999 growing;
// shortened to fit maxBytes.
std::string NumberedName(std::string_view name, unsigned number, bool keepExtension = true,
                         size_t maxBytes = MaxNameBytes);

// The name a file cut short is kept under: ".partial" before the extension ("IMG_0001.partial.JPG",
// "readme.partial"), shortened to fit maxBytes.
std::string PartialName(std::string_view name, size_t maxBytes = MaxNameBytes);

}  // namespace quarra
