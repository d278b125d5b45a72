/*
 * Checks that MakeSafeName turns a UTF-16 name into one UTF-8 file-name component the destination
 * can hold, and that NumberedName adds a counter before the extension. Each test pairs inputs with
 * the exact bytes expected, and a local UTF-8 checker shows that shortening never leaves a split
 * character.
 */
#include <gtest/gtest.h>

#include <string>

#include "recovery/SafeName.h"

namespace quarra {
namespace {

bool IsValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes, and 0xF0 >> 3 is
        // 30, so four. A continuation byte such as 0x80 matches none of the patterns and gives 0,
        // which fails.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

TEST(SafeName, HostileNamesBecomeOneHarmlessComponent) {
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"../../etc/passwd", ".._.._etc_passwd"},
        {u"a/b", "a_b"},
        {u".", "_"},
        {u"..", "__"},
        {u"", "_"},
        {std::u16string(u"x\ny\x01z\x7F", 6) + u'\0' + u"w", "x_y_z__w"},
        {u"caf\u00e9 \U0001F4F7.jpg", "caf\xC3\xA9 \xF0\x9F\x93\xB7.jpg"},
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"},  // lone surrogate
        {u"normal name.JPG", "normal name.JPG"},
    };
    // With default arguments, separators, control characters and NUL become underscores. ".", ".."
    // and the empty name also become underscores, so the result is never a path step or empty.
    for (const auto& c : cases) EXPECT_EQ(MakeSafeName(c.in), c.out);
}

// Names Linux allows but a FAT, exFAT or NTFS destination refuses or changes: kept under a safe name.
TEST(SafeName, WindowsDestinationsGetNamesTheyCanHold) {
    const struct {
        std::u16string in;
        std::string linux, windows;
    } cases[] = {
        {u"a:b.jpg", "a:b.jpg", "a_b.jpg"},
        {u"what?*.jpg", "what?*.jpg", "what__.jpg"},
        {u"\"q\" <x> |y|.txt", "\"q\" <x> |y|.txt", "_q_ _x_ _y_.txt"},
        {u"back\\slash", "back\\slash", "back_slash"},
        {u"trailing...", "trailing...", "trailing___"},
        {u"space ", "space ", "space_"},
        {u"CON", "CON", "_CON"},
        {u"nul.txt", "nul.txt", "_nul.txt"},
        {u"com7.log", "com7.log", "_com7.log"},
        {u"LPT1 .x", "LPT1 .x", "_LPT1 .x"},
        {u"console.txt", "console.txt", "console.txt"},
        {u"COM0", "COM0", "COM0"},
        {u"..", "__", "__"},
        {u"IMG_0001.JPG", "IMG_0001.JPG", "IMG_0001.JPG"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeSafeName(c.in), c.linux);
        // Passing true with the default limit adds the Windows rules on top: reserved punctuation
        // and trailing dots and spaces become underscores. Device names, with or without an
        // extension, get a leading underscore, while console and COM0 pass unchanged.
        EXPECT_EQ(MakeSafeName(c.in, MaxNameBytes, true), c.windows);
    }
}

TEST(SafeName, LongNamesAreShortenedKeepingTheExtension) {
    const std::string ascii = MakeSafeName(std::u16string(300, u'a') + u".jpg");
    EXPECT_EQ(ascii.size(), MaxNameBytes);
    EXPECT_EQ(ascii.substr(ascii.size() - 4), ".jpg");

    // Two-byte characters: the cut never splits one.
    const std::string wide = MakeSafeName(std::u16string(200, u'\u00e9') + u".jpeg");
    // Each é takes two bytes, so when the limit leaves room for only half a character the cut
    // stops one byte short; hence at most, not exactly.
    EXPECT_LE(wide.size(), MaxNameBytes);
    EXPECT_EQ(wide.substr(wide.size() - 5), ".jpeg");
    EXPECT_TRUE(IsValidUtf8(wide));

    // An extension too long to keep is cut with the rest.
    const std::string ext = MakeSafeName(u"a." + std::u16string(300, u'b'));
    EXPECT_EQ(ext.size(), MaxNameBytes);
    EXPECT_EQ(ext.substr(0, 3), "a.b");
}

TEST(SafeName, NumberedNames) {
    EXPECT_EQ(NumberedName("a.jpg", 0), "a_000.jpg");
    EXPECT_EQ(NumberedName("readme", 7), "readme_007");
    EXPECT_EQ(NumberedName("a.jpg", 1000), "a_1000.jpg");
    EXPECT_EQ(NumberedName(".profile", 1), ".profile_001");
    EXPECT_EQ(NumberedName("Photos.2020", 1, false), "Photos.2020_001");

    const std::string longName = std::string(250, 'n') + ".jpg";
    // 250 letters plus ".jpg" plus "_012" would overrun the limit, so the stem is shortened and
    // the counter and extension stay whole at the end.
    const std::string numbered = NumberedName(longName, 12);
    EXPECT_EQ(numbered.size(), MaxNameBytes);
    EXPECT_EQ(numbered.substr(numbered.size() - 8), "_012.jpg");
}

}  // namespace
}  // namespace quarra
