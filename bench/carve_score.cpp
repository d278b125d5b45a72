// How many real files the carver gets back whole: each file of a corpus (one folder per type, named by
// the type's extension: jpg, png, zip, ...) is placed at a sector boundary in random filler, the image
// is scanned with the RAW search over every carvable type, and the carved file that starts where the
// original was placed is compared with it by SHA-256.
//
//   carve_score CORPUS [alone|packed|both|mixed] [TYPE...]
//
// alone:  one image per file: 32 KiB of filler, the file, 256 KiB of filler.
// packed: all files of a type in one image (up to 256 MiB per image), each followed by 0-16 sectors of filler.
// mixed:  the files of all types shuffled together (up to 256 MiB per image), with damaged copies between
//         them that are not scored: every file cut to 40% of its length, and the TIFF-based and camera raw
//         files with four bytes of their first 600 changed. Printed next to alone: a file that one of the
//         damaged copies hides, or that another file hides, scores lower here.
// A carved file of unknown size is listed as the tree lists it: up to the next found file's start, at
// most the size bound and the device end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "model/SearchSettings.h"
#include "raw/RAWSearchController.h"
#include "recovery/Sha256.h"
#include "scan/IntelligentSearchController.h"
#include "storage/MemoryStorageDevice.h"

namespace {

using namespace quarra;

constexpr uint64_t LeadBytes = 32 << 10;
constexpr uint64_t TailBytes = 256 << 10;
constexpr uint64_t MaxImageBytes = uint64_t{256} << 20;

struct Sample {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string digest;
};

enum Outcome { Exact, TooShort, TooLong, WrongType, Missed, Outcomes };
const char* const OutcomeNames[Outcomes] = {"exact", "short", "long", "type", "missed"};

struct Tally {
    int count[Outcomes] = {};
    int Tried() const {
        int n = 0;
        for (int c : count) n += c;
        return n;
    }
};

std::string Digest(const uint8_t* data, size_t length) {
    CSha256 sha;
    sha.Update(data, length);
    return sha.FinishHex();
}

void AppendFiller(std::vector<uint8_t>& image, uint64_t bytes, std::mt19937_64& random) {
    const size_t at = image.size();
    image.resize(at + bytes);
    for (uint64_t i = 0; i < bytes; i += 8) {
        const uint64_t word = random();
        std::memcpy(image.data() + at + i, &word, std::min<uint64_t>(8, bytes - i));
    }
}

void PadToSector(std::vector<uint8_t>& image, std::mt19937_64& random) {
    if (image.size() % SectorSize) AppendFiller(image, SectorSize - image.size() % SectorSize, random);
}

// The full scan of the image; the found files, ordered by start sector.
void Scan(std::vector<uint8_t> image, CFoundFileSet& found, uint64_t& deviceSectors) {
    CMemoryStorageDevice device(std::move(image));
    deviceSectors = device.GetSectorCount();
    CRAWSearchController controller;
    controller.SetFoundFileSet(&found);
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&controller);
    scan.Run(nullptr);
}

// What the found-file tree lists for the file starting at sector.
uint64_t ListedSize(const CFoundFileSet& found, uint64_t sector, uint64_t deviceSectors) {
    auto it = found.begin();
    while (it != found.end() && it->first != sector) ++it;
    if (it == found.end()) return 0;
    const CRawFileInfo& file = *it->second;
    const uint64_t toEnd = (deviceSectors - sector) * SectorSize;
    if (file.size) return std::min(file.size, toEnd);
    const auto next = std::next(it);
    const uint64_t end = next == found.end() ? deviceSectors : std::min(next->first, deviceSectors);
    return std::min<uint64_t>((end - sector) * SectorSize, GetSearchSettings().MaxRawFileSize);
}

Outcome Judge(const std::vector<uint8_t>& image, const CFoundFileSet& found, uint64_t deviceSectors,
              uint64_t sector, int typeId, const Sample& sample) {
    const CRawFileInfo* file = found.Find(sector);
    if (!file) return Missed;
    if (file->typeId != typeId) return WrongType;
    const uint64_t size = ListedSize(found, sector, deviceSectors);
    const uint64_t offset = sector * SectorSize;
    // Bytes past the image end would read as zeros: never part of an exact copy.
    const uint64_t inImage = offset < image.size() ? std::min<uint64_t>(size, image.size() - offset) : 0;
    if (inImage == size && Digest(image.data() + offset, size) == sample.digest) return Exact;
    return size < sample.bytes.size() ? TooShort : TooLong;
}

Tally Alone(const std::vector<Sample>& samples, int typeId, std::vector<std::string>& misses) {
    Tally tally;
    for (size_t i = 0; i < samples.size(); ++i) {
        std::mt19937_64 random(1000 + i);
        std::vector<uint8_t> image;
        AppendFiller(image, LeadBytes, random);
        image.insert(image.end(), samples[i].bytes.begin(), samples[i].bytes.end());
        PadToSector(image, random);
        AppendFiller(image, TailBytes, random);
        CFoundFileSet found;
        uint64_t deviceSectors = 0;
        Scan(image, found, deviceSectors);
        const Outcome outcome = Judge(image, found, deviceSectors, LeadBytes / SectorSize, typeId, samples[i]);
        ++tally.count[outcome];
        if (outcome != Exact) misses.push_back(std::string(OutcomeNames[outcome]) + " " + samples[i].name);
    }
    return tally;
}

Tally Packed(const std::vector<Sample>& samples, int typeId, std::vector<std::string>& misses) {
    Tally tally;
    std::mt19937_64 random(77);
    for (size_t first = 0; first < samples.size();) {
        std::vector<uint8_t> image;
        AppendFiller(image, LeadBytes, random);
        std::vector<std::pair<uint64_t, size_t>> placed;
        size_t i = first;
        for (; i < samples.size() && (i == first || image.size() + samples[i].bytes.size() < MaxImageBytes); ++i) {
            placed.push_back({image.size() / SectorSize, i});
            image.insert(image.end(), samples[i].bytes.begin(), samples[i].bytes.end());
            PadToSector(image, random);
            AppendFiller(image, random() % 17 * SectorSize, random);
        }
        AppendFiller(image, TailBytes, random);
        first = i;
        CFoundFileSet found;
        uint64_t deviceSectors = 0;
        Scan(image, found, deviceSectors);
        for (const auto& [sector, index] : placed) {
            const Outcome outcome = Judge(image, found, deviceSectors, sector, typeId, samples[index]);
            ++tally.count[outcome];
            if (outcome != Exact) misses.push_back(std::string(OutcomeNames[outcome]) + " " + samples[index].name);
        }
    }
    return tally;
}

struct Placed {
    int typeId;
    const Sample* sample;  // null for a damaged copy, which is not scored
    std::vector<uint8_t> damaged;
};

// Damaged copies of the corpus's files: cut short, and raw files whose header fields point anywhere.
std::vector<Placed> Disturbers(const std::vector<std::pair<int, const Sample*>>& samples, std::mt19937_64& random) {
    std::vector<Placed> out;
    for (const auto& [typeId, sample] : samples) {
        const std::vector<uint8_t>& b = sample->bytes;
        if (b.size() >= 2 * SectorSize) out.push_back({typeId, nullptr, {b.begin(), b.begin() + std::ptrdiff_t(b.size() * 2 / 5)}});
        const std::u16string extension = GetFileTypeTable().GetExtension(typeId);
        const bool tiffBased = extension == u"TIF" || (typeId >= 71 && typeId <= 90);
        if (!tiffBased || b.size() < 600) continue;
        std::vector<uint8_t> damaged = b;
        for (int k = 0; k < 4; ++k) damaged[8 + random() % 592] = uint8_t(random());
        out.push_back({typeId, nullptr, std::move(damaged)});
    }
    return out;
}

std::map<int, Tally> Mixed(const std::vector<std::pair<int, const Sample*>>& samples, std::vector<std::string>& misses) {
    std::mt19937_64 random(2701);
    std::vector<Placed> all = Disturbers(samples, random);
    for (const auto& [typeId, sample] : samples) all.push_back({typeId, sample, {}});
    std::shuffle(all.begin(), all.end(), random);
    std::map<int, Tally> tallies;
    for (size_t first = 0; first < all.size();) {
        std::vector<uint8_t> image;
        AppendFiller(image, LeadBytes, random);
        std::vector<std::pair<uint64_t, const Placed*>> placed;
        size_t i = first;
        for (; i < all.size(); ++i) {
            const std::vector<uint8_t>& bytes = all[i].sample ? all[i].sample->bytes : all[i].damaged;
            if (i != first && image.size() + bytes.size() >= MaxImageBytes) break;
            placed.push_back({image.size() / SectorSize, &all[i]});
            image.insert(image.end(), bytes.begin(), bytes.end());
            PadToSector(image, random);
            AppendFiller(image, random() % 17 * SectorSize, random);
        }
        AppendFiller(image, TailBytes, random);
        first = i;
        CFoundFileSet found;
        uint64_t deviceSectors = 0;
        Scan(image, found, deviceSectors);
        for (const auto& [sector, p] : placed) {
            if (!p->sample) continue;
            const Outcome outcome = Judge(image, found, deviceSectors, sector, p->typeId, *p->sample);
            ++tallies[p->typeId].count[outcome];
            if (outcome == Exact) continue;
            std::string why = std::string(OutcomeNames[outcome]) + " " + p->sample->name;
            // Which file's extent it lies in, when one does.
            if (outcome == Missed) {
                for (auto it = found.begin(); it != found.end() && it->first < sector; ++it) {
                    const CRawFileInfo& f = *it->second;
                    if (f.size && (it->first * SectorSize + f.size) > sector * SectorSize)
                        why += " (inside type " + std::to_string(f.typeId) + " of " + std::to_string(f.size) +
                               " bytes" + (f.sizeGuessed ? ", guessed" : "") + ")";
                }
            }
            misses.push_back(why);
        }
    }
    return tallies;
}

std::vector<Sample> LoadFolder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file() && entry.file_size() <= GetSearchSettings().MaxRawFileSize)
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<Sample> samples;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        Sample sample{path.filename().string(), {std::istreambuf_iterator<char>(in), {}}, {}};
        if (sample.bytes.empty()) continue;
        sample.digest = Digest(sample.bytes.data(), sample.bytes.size());
        samples.push_back(std::move(sample));
    }
    return samples;
}

std::string Cell(const Tally& t) {
    if (t.Tried() == 0) return "-";
    return std::to_string(t.count[Exact]) + "/" + std::to_string(t.Tried());
}

std::string Misses(const Tally& t) {
    std::string text;
    for (int o = TooShort; o < Outcomes; ++o)
        if (t.count[o]) text += (text.empty() ? "" : " ") + std::to_string(t.count[o]) + " " + OutcomeNames[o];
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: carve_score CORPUS [alone|packed|both] [TYPE...]\n");
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    const std::string mode = argc > 2 ? argv[2] : "both";
    const bool mixed = mode == "mixed";
    const bool alone = mode != "packed", packed = mode != "alone" && !mixed;
    std::vector<std::string> only(argv + std::min(argc, 3), argv + argc);
    const bool verbose = std::getenv("CARVE_SCORE_VERBOSE") != nullptr;

    SearchSettings& settings = GetSearchSettings();
    settings.RawTypeSelection.clear();
    GetFileTypeTable().AppendAllTypes(settings.RawTypeSelection);

    std::vector<std::string> types;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(corpus, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && name[0] != '_' && name[0] != '.' &&
            (only.empty() || std::find(only.begin(), only.end(), name) != only.end()))
            types.push_back(name);
    }
    std::sort(types.begin(), types.end());

    std::printf("%-5s %-12s %-28s %-12s %s\n", "type", "alone", "alone misses", mixed ? "mixed" : "packed",
                mixed ? "mixed misses" : "packed misses");
    Tally totalAlone, totalPacked;
    // The mixed images hold every type: loaded first, scored once, then printed type by type.
    std::map<std::string, std::vector<Sample>> loaded;
    std::map<int, Tally> mixedTallies;
    std::vector<std::string> mixedMisses;
    if (mixed) {
        std::vector<std::pair<int, const Sample*>> everything;
        for (const std::string& type : types) {
            std::u16string extension;
            for (char c : type) extension.push_back(char16_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
            const int typeId = GetFileTypeTable().FindTypeIdByExtension(extension);
            if (typeId < 0) continue;
            loaded[type] = LoadFolder(corpus / type);
            for (const Sample& sample : loaded[type]) everything.push_back({typeId, &sample});
        }
        mixedTallies = Mixed(everything, mixedMisses);
        if (verbose)
            for (const std::string& m : mixedMisses) std::fprintf(stderr, "  mixed  %s\n", m.c_str());
    }
    for (const std::string& type : types) {
        std::u16string extension;
        for (char c : type) extension.push_back(char16_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        const int typeId = GetFileTypeTable().FindTypeIdByExtension(extension);
        if (typeId < 0) {
            std::fprintf(stderr, "%s: no carvable type of that name\n", type.c_str());
            continue;
        }
        const std::vector<Sample> samples = mixed ? loaded[type] : LoadFolder(corpus / type);
        if (samples.empty()) continue;
        std::vector<std::string> missesAlone, missesPacked;
        Tally a, p;
        if (alone) a = Alone(samples, typeId, missesAlone);
        if (packed) p = Packed(samples, typeId, missesPacked);
        if (mixed) p = mixedTallies[typeId];
        for (int o = 0; o < Outcomes; ++o) {
            totalAlone.count[o] += a.count[o];
            totalPacked.count[o] += p.count[o];
        }
        std::printf("%-5s %-12s %-28s %-12s %s\n", type.c_str(), Cell(a).c_str(), Misses(a).c_str(), Cell(p).c_str(),
                    Misses(p).c_str());
        std::fflush(stdout);
        if (verbose) {
            for (const std::string& m : missesAlone) std::fprintf(stderr, "  alone  %s %s\n", type.c_str(), m.c_str());
            for (const std::string& m : missesPacked) std::fprintf(stderr, "  packed %s %s\n", type.c_str(), m.c_str());
        }
    }
    std::printf("%-5s %-12s %-28s %-12s %s\n", "all", Cell(totalAlone).c_str(), Misses(totalAlone).c_str(),
                Cell(totalPacked).c_str(), Misses(totalPacked).c_str());
    return 0;
}
