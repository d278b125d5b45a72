// How far the JPEG validator's verdicts can be trusted on real files.
//   jpeg_verdict_bench [-v] [FILE.jpg | DIR]...
// Whole files: every file that libjpeg-turbo decodes at full size without a warning and that ends
// with EOI is validated; any verdict but "whole" is a false break. Spliced copies: each whole
// picture A has its tail replaced at a 4 KiB boundary (from the tenth of its scan data on, every
// fifth of the way) by the data of a picture B with the same quantisation tables ("same camera"), of
// a picture with other tables, and by random bytes; the share called broken and where the break
// lies against the join are counted.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "recovery/JpegValidator.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kCluster = 4096;

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Collect(const fs::path& path, std::vector<fs::path>& out) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        for (const auto& e : fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec)) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            if (e.is_regular_file(ec) && (ext == ".jpg" || ext == ".jpeg")) out.push_back(e.path());
        }
    } else if (fs::is_regular_file(path, ec)) {
        out.push_back(path);
    }
}

// Full-size decode with every warning counted: the file as a viewer sees it.
struct Decoder {
    jpeg_decompress_struct ci{};
    jpeg_error_mgr err{};
    std::jmp_buf jump{};
    bool warned = false;
};

__attribute__((noinline)) bool DecodesCleanly(Decoder& d, const Bytes& b, std::vector<uint8_t>& line) {
    if (setjmp(d.jump) != 0) return false;
    jpeg_mem_src(&d.ci, b.data(), static_cast<unsigned long>(b.size()));
    jpeg_read_header(&d.ci, TRUE);
    jpeg_start_decompress(&d.ci);
    line.assign(size_t(d.ci.output_width) * size_t(d.ci.output_components), 0);
    while (d.ci.output_scanline < d.ci.output_height) {
        JSAMPROW r = line.data();
        jpeg_read_scanlines(&d.ci, &r, 1);
    }
    jpeg_finish_decompress(&d.ci);
    return !d.warned;
}

bool ViewerWhole(const Bytes& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    Decoder d;
    d.ci.err = jpeg_std_error(&d.err);
    d.ci.client_data = &d;
    d.err.error_exit = [](j_common_ptr c) { std::longjmp(static_cast<Decoder*>(c->client_data)->jump, 1); };
    d.err.emit_message = [](j_common_ptr c, int level) {
        if (level < 0) static_cast<Decoder*>(c->client_data)->warned = true;
    };
    d.err.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&d.ci);
    std::vector<uint8_t> line;
    const bool ok = DecodesCleanly(d, b, line);
    jpeg_destroy_decompress(&d.ci);
    return ok;
}

// The DQT segments' bodies, the camera's fingerprint; and where the first scan's data begins.
std::string Tables(const Bytes& b, size_t& scan) {
    std::string q;
    scan = 0;
    size_t p = 2;
    for (int n = 0; n < 200 && p + 4 <= b.size() && b[p] == 0xFF; ++n) {
        const uint8_t m = b[p + 1];
        const size_t len = size_t(b[p + 2]) << 8 | b[p + 3];
        if (len < 2 || p + 2 + len > b.size()) break;
        if (m == 0xDB) q.append(reinterpret_cast<const char*>(&b[p + 4]), len - 2);
        if (m == 0xDA) {
            scan = p + 2 + len;
            break;
        }
        p += 2 + len;
    }
    return q;
}

struct Picture {
    std::string name;
    Bytes bytes;
    std::string tables;
    size_t scan = 0;
    bool progressive = false;
    bool restart = false;
    size_t end = 0;  // just past the EOI of the first picture (an MPF file holds more behind it)
};

struct Tally {
    int tried = 0, broken = 0, before = 0, within1 = 0, within4 = 0, later = 0;
    void Add(const quarra::JpegValidation& v, size_t join) {
        ++tried;
        if (v.Verdict != quarra::EJpegVerdict::Broken) return;
        ++broken;
        if (v.BreakOffset + kCluster <= join) ++before;
        else if (v.BreakOffset < join + kCluster) ++within1;
        else if (v.BreakOffset < join + 4 * kCluster) ++within4;
        else ++later;
    }
    void Print(const char* label) const {
        auto pct = [&](int n) { return tried ? 100.0 * n / tried : 0.0; };
        std::printf("| %-28s | %5d | %5d (%5.1f%%) | %5.1f%% | %5.1f%% | %5.1f%% | %5.1f%% |\n", label, tried, broken,
                    pct(broken), pct(before), pct(within1), pct(within4), pct(later));
    }
};

// A's bytes to the join, then the tail from `from` to its end: a carver that sizes a picture by the
// EOI it finds keeps B's EOI. Random data gets A's length.
Bytes Spliced(const Picture& a, const Bytes& tail, size_t join, size_t from, bool toTailEnd) {
    Bytes f(a.bytes.begin(), a.bytes.begin() + std::ptrdiff_t(join));
    f.insert(f.end(), tail.begin() + std::ptrdiff_t(from), tail.end());
    if (!toTailEnd) f.resize(a.bytes.size(), 0);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    std::vector<fs::path> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0) verbose = true;
        else Collect(argv[i], paths);
    }
    std::sort(paths.begin(), paths.end());
    std::vector<Picture> pictures;
    std::map<std::string, int> seen;  // identical copies under several folders count once
    int notWhole = 0;
    for (const auto& p : paths) {
        Bytes b = ReadAll(p);
        if (b.size() > 64u << 20) continue;
        const std::string key = std::to_string(b.size()) + ":" + std::string(b.begin(), b.begin() + std::min<size_t>(b.size(), 4096)) +
                                std::string(b.end() - std::ptrdiff_t(std::min<size_t>(b.size(), 4096)), b.end());
        if (seen[key]++) continue;
        if (!ViewerWhole(b)) {
            ++notWhole;
            continue;
        }
        Picture pic;
        pic.name = p.string();
        pic.tables = Tables(b, pic.scan);
        pic.bytes = std::move(b);
        pictures.push_back(std::move(pic));
    }
    // Whole files.
    int whole = 0, falseBreaks = 0, unchecked = 0, progressive = 0, restart = 0, thumb = 0;
    std::map<std::string, int> causes;
    for (Picture& pic : pictures) {
        const quarra::JpegValidation v = quarra::CJpegValidator::Validate(pic.bytes);
        pic.progressive = v.Progressive;
        pic.restart = v.RestartInterval != 0;
        progressive += v.Progressive;
        restart += pic.restart;
        thumb += pic.scan > 0 && std::search(pic.bytes.begin(), pic.bytes.begin() + std::ptrdiff_t(pic.scan),
                                             std::begin("Exif"), std::end("Exif") - 1) !=
                                     pic.bytes.begin() + std::ptrdiff_t(pic.scan);
        if (v.Verdict == quarra::EJpegVerdict::Whole) {
            ++whole;
            pic.end = size_t(v.CleanBytes);
        } else if (v.Verdict == quarra::EJpegVerdict::Unchecked) {
            ++unchecked;
        } else {
            ++falseBreaks;
            quarra::JpegValidateOptions plain;
            plain.CheckDc = false;
            const quarra::JpegValidation p = quarra::CJpegValidator::Validate(pic.bytes, plain);
            if (p.Verdict == quarra::EJpegVerdict::Whole) pic.end = size_t(p.CleanBytes);
            ++causes[quarra::JpegBreakCauseName(v.Cause)];
            std::printf("FALSE %s: %s (%s) at %llu of %zu: %s\n", pic.name.c_str(), quarra::JpegVerdictName(v.Verdict),
                        quarra::JpegBreakCauseName(v.Cause), static_cast<unsigned long long>(v.BreakOffset),
                        pic.bytes.size(), v.Message.c_str());
        }
    }
    std::printf("\n%zu whole files (%d more not whole to a viewer left out, copies counted once): %d progressive, %d with "
                "restart markers, %d with Exif\n",
                pictures.size(), notWhole, progressive, restart, thumb);
    std::printf("| whole files | whole | false breaks | unchecked |\n| %zu | %d | %d | %d |\n", pictures.size(), whole,
                falseBreaks, unchecked);
    for (const auto& [cause, n] : causes) std::printf("  false breaks by %s: %d\n", cause.c_str(), n);

    // Spliced copies.
    Bytes noise(8u << 20);
    uint32_t seed = 12345;
    for (uint8_t& byte : noise) byte = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    Tally same, other, random;
    Tally kindTally[3];  // baseline, restart, progressive; B of any kind
    size_t otherPick = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture& a = pictures[i];
        if (a.scan == 0 || a.bytes.size() < a.scan + 8 * kCluster) continue;
        // The nearest picture after A in the list with the same tables, and one with other tables.
        const Picture* sameB = nullptr;
        const Picture* otherB = nullptr;
        for (size_t k = 1; k < pictures.size() && (!sameB || !otherB); ++k) {
            const Picture& b = pictures[(i + k) % pictures.size()];
            if (b.scan == 0 || b.bytes.size() < b.scan + 4 * kCluster) continue;
            // The same picture with other metadata is no other picture.
            const bool samePicture = b.bytes.size() - b.scan == a.bytes.size() - a.scan &&
                                     std::equal(b.bytes.begin() + std::ptrdiff_t(b.scan), b.bytes.end(),
                                                a.bytes.begin() + std::ptrdiff_t(a.scan));
            if (!sameB && b.tables == a.tables && !samePicture) sameB = &b;
            if (!otherB && b.tables != a.tables && (otherPick++ % 3) == 0) otherB = &b;
        }
        if (a.end <= a.scan) continue;
        const size_t data = a.end - a.scan;
        for (int s = 0; s < 5; ++s) {
            const size_t join = (a.scan + data / 10 + size_t(s) * data / 6) / kCluster * kCluster;
            if (join <= a.scan || join + kCluster >= a.end) continue;
            const int kind = a.progressive ? 2 : a.restart ? 1 : 0;
            auto run = [&](const Bytes& tail, size_t from, Tally& t, const char* what) {
                const Bytes f = Spliced(a, tail, join, from, &tail != &noise);
                const quarra::JpegValidation v = quarra::CJpegValidator::Validate(f);
                t.Add(v, join);
                kindTally[kind].Add(v, join);
                if (verbose && (v.Verdict != quarra::EJpegVerdict::Broken || v.BreakOffset + kCluster <= join))
                    std::printf("MISS %s + %s at %zu: %s at %llu\n", a.name.c_str(), what, join,
                                quarra::JpegVerdictName(v.Verdict), static_cast<unsigned long long>(v.BreakOffset));
            };
            // B's data from a 4 KiB boundary of B's own scan data, as a card holds it.
            auto fromOf = [&](const Picture& b) {
                const size_t span = b.bytes.size() - b.scan;
                return std::min(b.bytes.size() - 1, (b.scan + span / 4 + size_t(s) * span / 8 + kCluster - 1) / kCluster * kCluster);
            };
            if (sameB) run(sameB->bytes, fromOf(*sameB), same, sameB->name.c_str());
            if (otherB) run(otherB->bytes, fromOf(*otherB), other, otherB->name.c_str());
            run(noise, (join * 7) % (noise.size() / 2), random, "noise");
        }
    }
    std::printf("\n| tail from                    | tried | broken          | before | <1 cl. | <4 cl. | later  |\n");
    same.Print("B, same tables");
    other.Print("B, other tables");
    random.Print("random bytes");
    kindTally[0].Print("(A baseline)");
    kindTally[1].Print("(A restart markers)");
    kindTally[2].Print("(A progressive)");
    return 0;
}
