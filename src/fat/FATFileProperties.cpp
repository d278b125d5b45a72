#include "fat/FATFileProperties.h"

#include "fat/FATDirEntry.h"

#include <string_view>

namespace quarra {

namespace {

// A long name is used only when it is a plain file name.
bool UsableLongName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c < 0x20 || std::u16string_view(u"?*|\\/:\"<>").find(c) != std::u16string_view::npos) return false;
    return true;
}

// A short name as a file name: control bytes and a bare "." or ".." cannot name a file.
std::u16string SafeShortName(std::u16string name) {
    for (char16_t& c : name)
        if (c < 0x20) c = u'_';
    if (name.find_first_not_of(u'.') == std::u16string::npos)
        for (char16_t& c : name) c = u'_';
    return name;
}

}  // namespace

std::unique_ptr<CFATFileProperties> MakeFATFileProperties(const uint8_t* entries, size_t length) {
    for (size_t o = 0; o + FATDirEntrySize <= length; o += FATDirEntrySize) {
        CFATDirEntry e(entries + o);
        if (e.IsLongNamePiece()) continue;
        auto props = std::make_unique<CFATFileProperties>();
        const std::u16string longName = VerifiedLongName(entries, o + FATDirEntrySize);
        props->SetName(UsableLongName(longName) ? longName : SafeShortName(e.ShortNameText(false)));
        props->SetSize(e.Size());
        props->SetAttributes(e.Attributes());
        props->SetTimes(DosDateTimeToFileTime(e.CreationDate(), e.CreationTime()),
                        DosDateTimeToFileTime(e.WriteDate(), e.WriteTime()), DosDateTimeToFileTime(e.AccessDate(), 0));
        props->SetState(e.IsDeleted() ? 0x01 : 0x00);
        props->SetCheckState(0);
        props->SetMark(0);
        props->SetFirstCluster(e.Cluster());
        return props;
    }
    return nullptr;
}

}  // namespace quarra
