// Thumbnails on a card of camera photos: the time from opening a folder to its first screen of
// thumbnails, thumbnails per second, and what a thumbnail-sized decode saves over a full one.
// Usage: thumbnail_bench CARD_IMAGE   (bench/make_photo_card.sh builds one with 2,000 photos)
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/IFileProperties.h"
#include "scanflow/ScanSession.h"
#include "ui/PictureDecoder.h"
#include "ui/ThumbThreadCache.h"

using namespace quarra;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Depth-first walk with an explicit stack over every node below `node`, files as well as folders;
// it returns the first node whose name equals `name`, or nullptr. Nodes without properties or a
// name are not matched, but their children are still searched.
const CFileNode* FindFolder(const CFileNode* node, const std::u16string& name) {
    std::vector<const CFileNode*> stack{node};
    while (!stack.empty()) {
        const CFileNode* n = stack.back();
        stack.pop_back();
        const IFileProperties* p = n->GetFileProperties();
        if (p && p->GetName() && std::u16string(p->GetName(), p->GetNameLength()) == name) return n;
        for (const CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
    }
    return nullptr;
}

// Requests rows first..first+count-1 as a grid paints them and waits until each has its entry.
double FirstScreen(ThumbThreadCache& cache, const std::vector<const CFileNode*>& rows, int first, int count) {
    // Every ThumbnailReady signal after the connect counts toward `count`, whichever row it is
    // for; the loop quits at the count or after the 120 s timer, whichever comes first. The caller
    // must supply rows up to first+count-1.
    const auto start = Clock::now();
    int ready = 0;
    QEventLoop loop;
    auto connection = QObject::connect(&cache, &ThumbThreadCache::ThumbnailReady, &loop, [&] {
        if (++ready == count) loop.quit();
    });
    for (int row = first; row < first + count; ++row) cache.Request(row, rows[size_t(row)]);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return Ms(start);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: thumbnail_bench CARD_IMAGE\n");
        return 2;
    }
    ScanSession session;
    SourceError error;
    if (!session.Open(argv[1], error)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    ScanOptions options;
    options.mode = ScanMode::Quick;  // the card's deleted photos, read through its own FAT
    options.allFiles = true;
    session.Start(options);
    session.Wait();
    // Tree() may be null after a failed scan, so the search is skipped then.
    const CFileNode* folder = session.Tree() ? FindFolder(session.Tree(), u"100CANON") : nullptr;
    if (!folder) {
        std::fprintf(stderr, "no DCIM/100CANON on the card\n");
        return 1;
    }
    std::vector<const CFileNode*> rows;
    for (const CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) rows.push_back(c);
    std::printf("photos in the folder: %zu\n", rows.size());
    // Five openings start at rows 0, 100, 200, 300 and 400 with up to 63 cells, so the last row
    // asked for is 462; 500 photos cover that.
    if (rows.size() < 500) return 1;
    FileBytesReader reader = [&session](const CFileNode& n, uint64_t offset, uint8_t* buffer, size_t length) {
        return session.ReadFileContents(n, offset, buffer, length);
    };
    // The thumbnail box, 88 x 64 pixels, is used both by the cache and by the thumbnail-sized
    // decode below.
    const QSize box(88, 64);
    // A grid of 800 x 600 shows 5 columns of 133 pixels by 4 rows of 128: 20 cells; 1280 x 1024, 9 x 7.
    for (int cells : {20, 63}) {
        ThumbThreadCache cache(reader, box);
        std::vector<double> times;
        for (int folderOpen = 0; folderOpen < 5; ++folderOpen) {
            // Clearing before each opening makes every first screen start cold. Each opening also
            // moves 100 rows on, so it never asks for photos already decoded.
            cache.Clear();
            times.push_back(FirstScreen(cache, rows, folderOpen * 100, cells));
        }
        std::sort(times.begin(), times.end());
        // The five times are sorted, so indices 2, 0 and 4 are the median, the best and the worst.
        std::printf("first screen of %d thumbnails: median %.0f ms (best %.0f, worst %.0f) over 5 folder openings\n",
                    cells, times[2], times[0], times[4]);
    }
    {
        ThumbThreadCache cache(reader, box);
        const auto start = Clock::now();
        int done = 0;
        // Requests go in batches of at most ThumbThreadCache::MaxQueued, and each batch is waited
        // on before the next is sent. Example: 2,000 rows with MaxQueued at 64 make 32 batches,
        // the last one of 16.
        for (size_t first = 0; first < rows.size(); first += ThumbThreadCache::MaxQueued) {
            const int count = int(std::min<size_t>(ThumbThreadCache::MaxQueued, rows.size() - first));
            FirstScreen(cache, rows, int(first), count);
            done += count;
        }
        const double seconds = Ms(start) / 1000;
        std::printf("thumbnails through the cache: %d in %.1f s, %.0f per second\n", done, seconds, done / seconds);
    }
    for (bool full : {false, true}) {
        const auto start = Clock::now();
        int decoded = 0;
        // Because at least 500 rows were required above, this always decodes 120 photos, which
        // matches the divisor of 120 in the printout.
        for (size_t i = 0; i < 120 && i < rows.size(); ++i) {
            PictureSource source(reader, *rows[i]);
            // An empty QSize asks for the full-size decode and `box` asks for the thumbnail-sized
            // one. A null image means a failed decode, which is not counted.
            decoded += !DecodePicture(source, full ? QSize() : box).isNull();
        }
        std::printf("%s decode: %.1f ms per photo (%d of 120 decoded)\n", full ? "full-size" : "thumbnail-size",
                    Ms(start) / 120, decoded);
    }
    return 0;
}
