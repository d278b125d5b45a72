#include "fat/FATFileProperties.h"

#include "fat/FATDirEntry.h"

namespace quarra {

std::unique_ptr<CFATFileProperties> MakeFATFileProperties(const uint8_t* entries, size_t length) {
    std::u16string longName;
    for (size_t o = 0; o + FATDirEntrySize <= length; o += FATDirEntrySize) {
        CFATDirEntry e(entries + o);
        if (e.IsLongNamePiece()) {
            // Pieces are stored last piece first.
            longName.insert(0, e.LongNamePiece());
            continue;
        }
        auto props = std::make_unique<CFATFileProperties>();
        const bool usable = !longName.empty() && longName.find_first_of(u"?*|\\/:\"<>") == std::u16string::npos;
        props->SetName(usable ? longName : e.ShortNameText(false));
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
