// Throughput of the JPEG validator: MB of JPEG data validated per second, beside a full-size decode of
// the same files by libjpeg-turbo for scale.
//   jpeg_validate_bench [FILE.jpg | DIR]...   (default: the JPEGs of tests/data/raw)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "recovery/JpegValidator.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the whole file through stream iterators; a file that cannot be opened gives an empty
// vector, which still counts as a file below.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder is searched recursively and only its .jpg and .jpeg files are kept, with the extension
// matched in any case, so .JPG counts too. A path naming a regular file is kept whatever its
// extension, and anything else is ignored.
void Collect(const fs::path& path, std::vector<fs::path>& out) {
    if (fs::is_directory(path)) {
        for (const auto& e : fs::recursive_directory_iterator(path)) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) out.push_back(e.path());
        }
    } else if (fs::is_regular_file(path)) {
        out.push_back(path);
    }
}

// Full-size decode to RGB, the work a viewer does.
bool FullDecode(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    // Warnings are dropped so they print nothing, but a fatal error still goes to the library's
    // default error_exit.
    err.emit_message = [](j_common_ptr, int) {};
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    jpeg_start_decompress(&cinfo);
    // One row buffer is reused for every scanline, since only the decoding work is measured and
    // the pixels are thrown away.
    std::vector<uint8_t> row(size_t(cinfo.output_width) * size_t(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> paths;
    for (int i = 1; i < argc; ++i) Collect(argv[i], paths);
    // The default folder is used only when no arguments are given at all.
    if (argc < 2) Collect(fs::path(QUARRA_SOURCE_DIR) / "tests/data/raw", paths);
    // Sorting makes the file order, and so the output, the same from run to run.
    std::sort(paths.begin(), paths.end());
    std::vector<std::vector<uint8_t>> files;
    uint64_t bytes = 0;
    for (const auto& p : paths) {
        files.push_back(ReadAll(p));
        bytes += files.back().size();
    }
    if (files.empty()) {
        std::fprintf(stderr, "no JPEG files\n");
        return 1;
    }
    // Picks enough rounds to process about 200 MB in all, for example 40 rounds for 5 MB of files
    // and 1 round for more than 200 MB; the inner max keeps an all-empty set from dividing by
    // zero.
    const int rounds = std::max<int>(1, int(200'000'000 / std::max<uint64_t>(bytes, 1)));
    size_t whole = 0, broken = 0, other = 0;
    const auto t0 = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const auto& f : files) {
            const quarra::JpegValidation v = quarra::CJpegValidator::Validate(f);
            // Verdicts are counted in the first round only, so the totals are per file rather than
            // per round.
            if (r != 0) continue;
            if (v.Verdict == quarra::EJpegVerdict::Whole) ++whole;
            else if (v.Verdict == quarra::EJpegVerdict::Broken) ++broken;
            else ++other;
        }
    const double validate = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto t1 = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const auto& f : files) FullDecode(f);
    const double decode = std::chrono::duration<double>(Clock::now() - t1).count();
    // Counts the bytes of every round, in decimal MB, so both rates below measure the same amount
    // of work.
    const double mb = double(bytes) * rounds / 1e6;
    std::printf("%zu files, %.1f MB, %d rounds: %zu whole, %zu broken, %zu other\n", files.size(), double(bytes) / 1e6,
                rounds, whole, broken, other);
    std::printf("validate      %8.1f MB/s\n", mb / validate);
    std::printf("full decode   %8.1f MB/s  (libjpeg-turbo, full size, RGB)\n", mb / decode);
    // A ratio below 1 means validation takes less time than a full decode.
    std::printf("ratio         %8.2f  (validation time / full decode time)\n", validate / decode);
    return 0;
}
