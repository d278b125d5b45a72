/*
 * Looks up interface texts by number. A translation map guarded by a mutex is checked first; only
 * when it lacks the number does a binary search run over the built-in English array.
 * SetTranslatedStrings replaces the whole map under the same lock, so a lookup sees either the old
 * translation or the new one, never a mix of both. A number found in neither place gives an empty
 * string.
 */
#include "model/StringTable.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace quarra {
namespace {

// One built-in text: its number and a pointer to a static UTF-16 literal, which lives for the
// whole program, so the table stores no copies.
struct BuiltInText {
    int id;
    const char16_t* text;
};

// Sorted by number.
constexpr BuiltInText kEnglish[] = {
    {102, u"Return to main interface."},
    {103, u"Back to the previous step."},
    {104, u"Continue to the next step."},
    {106, u"No files found"},
    {107, u"Building directory tree..."},
    {108, u"Abort building?"},
    {109, u"Cancelling..."},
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
    {179, u"Disk %d"},
    {180, u"Drive %c:"},
    {181, u"Size: "},
    {185, u"Do you want to stop searching?"},
    {186, u"Searching"},
    {187, u"Cancelling..."},
    {188, u"Show/Hide details"},
    {209, u"Root"},
    {210, u"Lost Partition Recovery"},
    {211, u"Deleted Recovery"},
    {212, u"Complete Recovery"},
    {213, u"Digital Media Recovery"},
    {214, u"Program requires Windows!"},
    {216, u"m_pMainWnd->Create Fail"},
    {275, u"Update"},
    {279, u"Please select the drive you want to recover."},
    {280, u"The file system cannot be recognized."},
    {281, u"Volume"},
    {282, u"Device"},
    {283, u"Drive"},
    {284, u"Capacity"},
    {285, u"Information"},
    {286, u"Please select the drive you want to recover."},
    {287, u"Advanced Settings"},
    {288, u"Choose which kinds of files the scan looks for."},
    {289, u"Refresh"},
    {290, u"Look for drives again."},
    {291, u"Click this when you have the drive selected."},
    {310, u"Program should be running under Windows 2000/XP/2003/VISTA/7/8!"},
    {311, u"This program is already running!"},
    {314, u"Next >"},
    {315, u"< Back"},
    {316, u"Home"},
    {318, u"Calculating..."},
    {320, u"Partitions layout on the disk \"%s\":"},
    {321, u"Partitions layout on the partition \"%s\":"},
    {322, u"Size: %s"},
    {332, u"You must have administrator rights to run this program."},
    {360, u"Help"},
    {1501, u"Dispose RAW files..."},
    {1502, u"Raw Files"},
    // Texts of our own (9000 and up): the pages and dialogs beyond the original set.
    {9001, u"Open disk image..."},
    {9002, u"Add a disk image file to the list of drives."},
    {9003, u"Open as administrator"},
    {9004, u"Reading this drive needs administrator rights."},
    {9005, u"Disk images (*.img *.dd *.raw *.bin *.iso *.ima *.vhd);;All files (*)"},
    {9006, u"This file cannot be opened: %s"},
    {9007, u"Set locale failed."},
    {9008, u"+Add Your Lang."},
    {9009, u"Cannot be read: %s"},
    {9010, u"Disk images"},
    {9011, u"Elapsed Time:"},
    {9012, u"Estimated Time Left:"},
    {9013, u"Files Identified:"},
    {9014, u"Total Files Found:"},
    {9015, u"FAT Boot:"},
    {9016, u"FAT Folders:"},
    {9017, u"NTFS Boot:"},
    {9018, u"NTFS File Records:"},
    {9019, u"Cancel"},
    {9020, u"Remaining Time:"},
    {9021, u"Building directory tree"},
    {9022, u"Full Scan"},
    {9023, u"Choose a drive or a disk image, then click Next."},
    {9025, u"Quarra Photo Recovery stopped unexpectedly."},
    {9026, u"What it wrote last is kept in %s."},
    {9027, u"Unreadable sectors:"},
    {9028, u"Stopping keeps everything found so far."},
    {9029, u"No permission to read this drive."},
    {9030, u"The drive could not be opened: %s"},
    {9031, u"Restart the program with administrator rights to read this drive?"},
    {9032, u"Partition %d"},
    {9033, u"mounted at %s"},
    {9034, u"removable"},
    {9035, u"Found files"},
    {9036, u"Files found: %d"},
    {9038, u"Name"},
    {9039, u"Size"},
    {9040, u"The scan could not be completed: %s"},
    {9041, u"Disk image file"},
    {9042, u"Unknown disk"},
    {9043, u"Language"},
};

// Guards g_translated only; kEnglish is constant and is read without the lock.
std::mutex g_lock;
// Maps numbers to translated texts. An entry here hides the English text with the same number, and
// any number absent here still falls back to English while a translation is loaded.
std::unordered_map<int, std::u16string> g_translated;

}  // namespace

// Returns a copy rather than a reference, so the text stays valid after the lock is released or
// the map is replaced.
std::u16string GetString(int stringId) {
    {
        // The lock's scope closes before the English search, so only the map lookup is serialised.
        std::lock_guard<std::mutex> guard(g_lock);
        auto found = g_translated.find(stringId);
        if (found != g_translated.end()) return found->second;
    }
    // lower_bound needs kEnglish in ascending id order and yields the first entry whose id is not
    // below stringId. For 105, which is absent, it lands on 106.
    auto it = std::lower_bound(std::begin(kEnglish), std::end(kEnglish), stringId,
                               [](const BuiltInText& entry, int id) { return entry.id < id; });
    // A miss lands either past the end, for numbers above the last entry, or on a larger id, such
    // as 106 for 105; both cases give an empty string.
    if (it == std::end(kEnglish) || it->id != stringId) return {};
    // The literal is copied into a new u16string up to its terminating zero.
    return it->text;
}

// Takes the map by value so a caller can move it in; the previous map is destroyed by the
// move-assignment while the lock is held.
void SetTranslatedStrings(std::unordered_map<int, std::u16string> texts) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_translated = std::move(texts);
}

}  // namespace quarra
