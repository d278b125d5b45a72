// The JPEG validator on real camera pictures, whole, cut short, and with a cluster of another
// picture's data spliced in, as baseline, with restart markers and progressive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "recovery/JpegValidator.h"

namespace quarra {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kCluster = 4096;

Bytes Sample(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/raw/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same picture coded again without loss (jpegtran's way): with a restart marker every
// restartRows MCU rows, or progressive.
Bytes Transcode(const Bytes& source, int restartRows, bool progressive) {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    jpeg_error_mgr inErr{}, outErr{};
    in.err = jpeg_std_error(&inErr);
    out.err = jpeg_std_error(&outErr);
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, source.data(), static_cast<unsigned long>(source.size()));
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &buffer, &size);
    jpeg_copy_critical_parameters(&in, &out);
    if (progressive) jpeg_simple_progression(&out);
    out.restart_in_rows = restartRows;
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    jpeg_destroy_compress(&out);
    Bytes result(buffer, buffer + size);
    std::free(buffer);
    return result;
}

TEST(JpegValidator, RealPicturesDecodeWholeToTheirEoi) {
    struct Case {
        const char* name;
        bool progressive;
        uint32_t restart;
    };
    for (const Case& c : {Case{"canon_exif_jfif.jpg", false, 0}, Case{"minolta_exif.jpg", false, 0},
                          Case{"progressive.jpg", true, 0}, Case{"jpeg_restart.jpg", false, 4},
                          Case{"jpeg_progressive_exif_thumb.jpg", true, 0}, Case{"jpeg_tiny_exif.jpg", false, 0},
                          Case{"jpeg_xmp_first.jpg", false, 0}, Case{"no_app_marker.jpg", false, 0}}) {
        const Bytes b = Sample(c.name);
        ASSERT_FALSE(b.empty()) << c.name;
        const JpegValidation v = CJpegValidator::Validate(b);
        EXPECT_EQ(v.Verdict, EJpegVerdict::Whole) << c.name << ": " << v.Message;
        EXPECT_EQ(v.CleanBytes, b.size()) << c.name;
        EXPECT_EQ(v.Progressive, c.progressive) << c.name;
        EXPECT_EQ(v.RestartInterval, c.restart) << c.name;
    }
    // A second picture behind the first EOI (MPF) is not the first one's business.
    const Bytes mpf = Sample("jpeg_mpf.jpg");
    const JpegValidation v = CJpegValidator::Validate(mpf);
    EXPECT_EQ(v.Verdict, EJpegVerdict::Whole) << v.Message;
    EXPECT_LT(v.CleanBytes, mpf.size());
}

TEST(JpegValidator, CutShortBreaksWhereTheDataEnds) {
    const Bytes b = Sample("canon_exif_jfif.jpg");
    for (size_t cut : {size_t(5000), b.size() / 3, b.size() - 100}) {
        const Bytes part(b.begin(), b.begin() + std::ptrdiff_t(cut));
        const JpegValidation v = CJpegValidator::Validate(part);
        EXPECT_EQ(v.Verdict, EJpegVerdict::Broken) << cut;
        EXPECT_EQ(v.Cause, EJpegBreakCause::DataEnded) << cut;
        EXPECT_EQ(v.BreakOffset, cut);
        // Through a reader that knows no size, the same data is clean as far as it goes.
        const JpegValidation r = CJpegValidator::Validate(
            [&](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
                if (offset >= part.size()) return 0;
                const size_t n = std::min(length, size_t(part.size() - offset));
                std::copy_n(part.data() + offset, n, buffer);
                return n;
            });
        EXPECT_EQ(r.Verdict, EJpegVerdict::CleanSoFar) << cut;
        EXPECT_EQ(r.CleanBytes, cut);
    }
}

// Every fifth cluster boundary of the picture in turn: the clusters from there on hold another file.
// Data of another kind gives itself away within a cluster. Another camera's picture data, which the
// tables may decode as flat blocks for a while, always breaks decoding within four clusters and never
// before the join (measured: about half within one cluster).
TEST(JpegValidator, ForeignClustersBreakDecodingNearTheJoin) {
    const Bytes canon = Sample("canon_exif_jfif.jpg");
    Bytes noise(200000);
    uint32_t seed = 99;
    for (uint8_t& byte : noise) byte = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    struct Foreign {
        const char* name;
        Bytes data;
        size_t slack;   // clusters past the join the break may lie
        int nearShare;  // percent of joins found within one cluster at least
    };
    const Foreign foreign[] = {{"noise", noise, 1, 100}, {"other camera", Sample("minolta_exif.jpg"), 4, 33}};
    struct Kind {
        const char* name;
        Bytes picture;
    };
    const Kind kinds[] = {{"baseline", canon}, {"restart markers", Transcode(canon, 1, false)},
                          {"progressive", Transcode(canon, 0, true)}};
    for (const Foreign& o : foreign)
        for (const Kind& k : kinds) {
            const Bytes& a = k.picture;
            ASSERT_EQ(CJpegValidator::Validate(a).Verdict, EJpegVerdict::Whole) << k.name;
            int joins = 0, near = 0;
            for (size_t join = 3 * kCluster; join + kCluster < a.size(); join += 5 * kCluster) {
                Bytes f(a.begin(), a.begin() + std::ptrdiff_t(join));
                const size_t from = (o.data.size() / 3 + join % (o.data.size() / 3)) / kCluster * kCluster;
                f.insert(f.end(), o.data.begin() + std::ptrdiff_t(from), o.data.end());
                f.insert(f.end(), a.begin() + std::ptrdiff_t(std::min(f.size(), a.size())), a.end());
                f.resize(a.size());
                const JpegValidation v = CJpegValidator::Validate(f);
                ++joins;
                const std::string where = std::string(o.name) + " in " + k.name + " at " + std::to_string(join);
                EXPECT_EQ(v.Verdict, EJpegVerdict::Broken) << where;
                EXPECT_GT(v.BreakOffset + kCluster, join) << where;
                EXPECT_LT(v.BreakOffset, join + o.slack * kCluster) << where << ": " << v.BreakOffset;
                if (v.BreakOffset < join + kCluster) ++near;
            }
            EXPECT_GE(joins, 10) << k.name;
            EXPECT_GE(near * 100, o.nearShare * joins) << o.name << " in " << k.name << ": " << near << " of " << joins;
        }
}

Bytes Fragment(const std::string& name) { return Sample("../fragments/" + name); }

// Sharp edges that turn a corner at a block row (a ledge, the rim of an arc, a cap against the sky)
// once made the DC check call these pictures broken.
const char* const kCornerPictures[] = {"raindrops_restart.jpg", "hugin_tca_ledge.jpg", "hugin_orientation_arc.jpg",
                                       "hopper_progressive.jpg"};

TEST(JpegValidator, WholePicturesWithCornersAlongBlockRowsStayWhole) {
    for (const char* name : kCornerPictures) {
        const Bytes b = Fragment(name);
        ASSERT_FALSE(b.empty()) << name;
        const JpegValidation v = CJpegValidator::Validate(b);
        EXPECT_EQ(v.Verdict, EJpegVerdict::Whole) << name << ": " << JpegBreakCauseName(v.Cause) << " at " << v.BreakOffset;
    }
}

// The same pictures continued, at a 1 KiB cluster boundary, by another picture's scan data (to its
// EOI, as a carver would size them) or by random bytes: still broken, and near the join.
TEST(JpegValidator, SplicedCopiesOfThosePicturesAreStillBroken) {
    Bytes noise(64 * 1024);
    uint32_t seed = 5;
    for (uint8_t& byte : noise) byte = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    const Bytes other = Fragment("dune_b.jpg");
    constexpr size_t kSmallCluster = 1024;
    int joins = 0, near = 0;
    for (const char* name : kCornerPictures) {
        const Bytes a = Fragment(name);
        for (size_t join = 2 * kSmallCluster; join + kSmallCluster < a.size(); join += kSmallCluster)
            for (const Bytes* tail : {&other, static_cast<const Bytes*>(&noise)}) {
                Bytes f(a.begin(), a.begin() + std::ptrdiff_t(join));
                const size_t from = tail == &noise ? 0 : (other.size() / 3 + join % (other.size() / 2)) / kSmallCluster * kSmallCluster;
                f.insert(f.end(), tail->begin() + std::ptrdiff_t(from), tail->end());
                if (tail == &noise) f.resize(a.size());
                const JpegValidation v = CJpegValidator::Validate(f);
                const std::string where = std::string(name) + (tail == &noise ? " + noise" : " + dune_b") + " at " +
                                          std::to_string(join) + ": " + std::to_string(v.BreakOffset);
                ++joins;
                EXPECT_EQ(v.Verdict, EJpegVerdict::Broken) << where;
                // An edge of the picture in the row before the join, with foreign rows below it, is
                // a seam too: the break may come up to a row of MCUs early (1.2 KB in the arc).
                EXPECT_GE(v.BreakOffset + 2 * kSmallCluster, join) << where;
                if (v.BreakOffset < join + kSmallCluster) ++near;
            }
    }
    // Measured: 70 of 78 within a cluster; the others later, where another picture of the same
    // tables decodes on for a while.
    EXPECT_GE(near * 10, joins * 8) << near << " of " << joins;
}

TEST(JpegValidator, RestartMarkerOutOfOrderBreaksThere) {
    const Bytes a = Transcode(Sample("canon_exif_jfif.jpg"), 1, false);
    // The tenth restart marker gets the number of the next one.
    size_t seen = 0, at = 0;
    for (size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == 0xFF && a[i + 1] >= 0xD0 && a[i + 1] <= 0xD7 && ++seen == 10) {
            at = i;
            break;
        }
    ASSERT_NE(at, 0u);
    Bytes f = a;
    f[at + 1] = uint8_t(0xD0 + ((f[at + 1] - 0xD0 + 1) & 7));
    const JpegValidation v = CJpegValidator::Validate(f);
    EXPECT_EQ(v.Verdict, EJpegVerdict::Broken);
    EXPECT_EQ(v.Cause, EJpegBreakCause::RestartOrder) << v.Message;
    EXPECT_LE(v.BreakOffset, at + 2);
    EXPECT_GT(v.BreakOffset + kCluster, at);
}

TEST(JpegValidator, StopAfterAnswersCleanSoFarWithoutReadingTheRest) {
    const Bytes b = Sample("canon_exif_jfif.jpg");
    uint64_t furthest = 0;
    JpegValidateOptions o;
    o.StopAfter = 200000;
    const JpegValidation v = CJpegValidator::Validate(
        [&](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
            if (offset >= b.size()) return 0;
            const size_t n = std::min(length, size_t(b.size() - offset));
            std::copy_n(b.data() + offset, n, buffer);
            furthest = std::max<uint64_t>(furthest, offset + n);
            return n;
        },
        o);
    EXPECT_EQ(v.Verdict, EJpegVerdict::CleanSoFar);
    EXPECT_GT(v.CleanBytes, o.StopAfter);
    EXPECT_LT(furthest, o.StopAfter + 70000);
}

TEST(JpegValidator, BrokenExifThumbnailPlacesTheBreakInsideTheHeader) {
    const Bytes b = Sample("jpeg_progressive_exif_thumb.jpg");
    // The thumbnail's own SOI inside the Exif segment; garbage from the middle of it to past the
    // segment's end, where the main picture's tables begin.
    size_t app1 = 2;
    while (app1 + 4 < b.size() && b[app1 + 1] != 0xE1) app1 += 2 + (size_t(b[app1 + 2]) << 8 | b[app1 + 3]);
    ASSERT_LT(app1 + 4, b.size());
    const size_t segmentEnd = app1 + 2 + (size_t(b[app1 + 2]) << 8 | b[app1 + 3]);
    size_t thumb = 0;
    for (size_t i = app1 + 4; i + 2 < segmentEnd && !thumb; ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) thumb = i;
    ASSERT_NE(thumb, 0u);
    Bytes f = b;
    const size_t join = thumb + (segmentEnd - thumb) / 2;
    for (size_t i = join; i < segmentEnd + 40; ++i) f[i] = uint8_t(i * 37 + 11);
    const JpegValidation v = CJpegValidator::Validate(f);
    EXPECT_EQ(v.Verdict, EJpegVerdict::Broken);
    EXPECT_GE(v.BreakOffset, thumb);
    EXPECT_LE(v.BreakOffset, segmentEnd);
}

TEST(JpegValidator, HostileDataIsAnsweredNotCrashedOn) {
    EXPECT_EQ(CJpegValidator::Validate(Bytes{0x89, 'P', 'N', 'G'}).Verdict, EJpegVerdict::NotJpeg);
    EXPECT_EQ(CJpegValidator::Validate(Bytes{}).Verdict, EJpegVerdict::NotJpeg);
    // A frame header that claims 65535 x 65535 pixels is not decoded.
    Bytes huge = Sample("jfif_small.jpg");
    for (size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
            break;
        }
    EXPECT_EQ(CJpegValidator::Validate(huge).Verdict, EJpegVerdict::Unchecked);
    // SOI followed by noise, and a picture whose every byte after the header is noise.
    Bytes noise{0xFF, 0xD8, 0xFF};
    uint32_t seed = 7;
    for (int i = 0; i < 20000; ++i) noise.push_back(uint8_t((seed = seed * 1103515245u + 12345u) >> 16));
    EXPECT_EQ(CJpegValidator::Validate(noise).Verdict, EJpegVerdict::Broken);
    Bytes scrambled = Sample("minolta_exif.jpg");
    for (size_t i = scrambled.size() / 2; i < scrambled.size(); ++i) scrambled[i] = uint8_t(i * 131 + 7);
    const JpegValidation v = CJpegValidator::Validate(scrambled);
    EXPECT_EQ(v.Verdict, EJpegVerdict::Broken);
    EXPECT_LE(v.BreakOffset, scrambled.size());
}

}  // namespace
}  // namespace quarra
