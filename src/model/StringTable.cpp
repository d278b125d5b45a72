#include "model/StringTable.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace quarra {
namespace {

struct BuiltInText {
    int id;
    const char16_t* text;
};

// Sorted by number.
constexpr BuiltInText kEnglish[] = {
    {110, u"3GP Multimedia file(.3gp)"},
    {111, u"Audio Streaming Format file(.asf)"},
    {112, u"AU file(.au)"},
    {113, u"Audio Video Interleave file(.avi)"},
    {114, u"Musical Instrument Digital Interface file(.mid)"},
    {115, u"MOV Multimedia file(.mov)"},
    {116, u"MP3 Music file(.mp3)"},
    {117, u"MP4 Multimedia file(.mp4)"},
    {118, u"ShockWave Flash file(.swf)"},
    {119, u"WAVE Multimedia file(.wav)"},
    {121, u"3d Studio Max file(.max)"},
    {123, u"Adobe Illustrator file(.ai)"},
    {124, u"Bitmap file(.bmp)"},
    {125, u"COREL Draw file(.cdr)"},
    {127, u"Corel Draw Vector Image file(.cmx)"},
    {130, u"AutoCAD Drawing file(.dwg)"},
    {131, u"AutoCad DX File(.dxf)"},
    {132, u"Enhanced Metafile(.emf)"},
    {133, u"Encapsulated Postscript file(.eps)"},
    {134, u"Freehand 10 file(.fh11)"},
    {135, u"GIF graphics file(.gif)"},
    {137, u"JPEG Graphics file(.jpg.jpeg)"},
    {138, u"Portable Network Graphic file(.png)"},
    {139, u"Adobe Photoshop file(.psd)"},
    {143, u"Tagged Image File(.tif)"},
    {144, u"Microsoft Word Document(.doc)"},
    {146, u"HTML Documents file(.htm/.html)"},
    {148, u"Microsoft Project file(.mpp)"},
    {149, u"Microsoft OneNote file(.one)"},
    {150, u"Adobe Portable Document(.pdf)"},
    {151, u"Microsoft PowerPoint Presentation file(.ppt)"},
    {152, u"Microsoft Publisher Document(.pub)"},
    {153, u"Rich Text Document(.rtf)"},
    {155, u"Microsoft Visio Drawing(.vsd)"},
    {158, u"Microsoft Excel XML Documents(.xls)"},
    {160, u"Cabinet file(.cab)"},
    {161, u"CHM file(.chm)"},
    {163, u"GZIP compression file(.gz)"},
    {165, u"RAR compression file(.rar)"},
    {166, u"TAR archive file(.tar)"},
    {167, u"Zip compression file(.zip)"},
    {168, u"Outlook Express Email file(.dbx)"},
    {169, u"Outlook Email file(.pst)"},
    {170, u"Access Project file(.adp)"},
    {171, u"Access Database file(.mdb)"},
    {173, u"Graphics"},
    {174, u"Documents"},
    {175, u"Archives"},
    {176, u"Multimedia"},
    {177, u"Email"},
    {178, u"Databases and Financials"},
    {209, u"Root"},
    {1501, u"Dispose RAW files..."},
    {1502, u"Raw Files"},
};

std::mutex g_lock;
std::unordered_map<int, std::u16string> g_translated;

}  // namespace

std::u16string GetString(int stringId) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto found = g_translated.find(stringId);
        if (found != g_translated.end()) return found->second;
    }
    auto it = std::lower_bound(std::begin(kEnglish), std::end(kEnglish), stringId,
                               [](const BuiltInText& entry, int id) { return entry.id < id; });
    if (it == std::end(kEnglish) || it->id != stringId) return {};
    return it->text;
}

void SetTranslatedStrings(std::unordered_map<int, std::u16string> texts) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_translated = std::move(texts);
}

}  // namespace quarra
