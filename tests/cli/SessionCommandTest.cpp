// The quarra program as a user runs it: Ctrl-C during the scan, --type, and the save summary. The cases
// start the real program as a child process with its output in files, except the one that needs a
// Ctrl-C at a moment no outside timing can hit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Progress.h"
#include "cli/SpawnQuarra.h"
#include "scanflow/ScanSession.h"
#include "storage/MemoryStorageDevice.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    Bytes bytes(size_t(in.tellg()));
    in.seekg(0).read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

std::string ReadText(const fs::path& path) {
    const Bytes bytes = ReadAll(path);
    return {bytes.begin(), bytes.end()};
}

Bytes Sample(const std::string& relative) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    return ReadAll(fs::path(root ? root : QUARRA_SOURCE_DIR) / "tests/data" / relative);
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Random sectors that are never zero, so that nothing but the samples placed between them is found.
void AppendNoise(Bytes& image, size_t sectors, std::mt19937& rng) {
    for (size_t i = 0; i < sectors * 512; ++i) image.push_back(uint8_t(rng() | 1));
}

// The sample at the next sector boundary, its last sector padded with zeros.
void AppendAtSector(Bytes& image, const Bytes& sample) {
    image.insert(image.end(), sample.begin(), sample.end());
    image.resize((image.size() + 511) / 512 * 512, 0);
}

std::vector<Bytes> SavedFiles(const fs::path& folder) {
    std::vector<Bytes> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename().string().rfind("recovery-report", 0) != 0)
            out.push_back(ReadAll(e.path()));
    return out;
}

bool Contains(const std::vector<Bytes>& files, const Bytes& wanted) {
    return std::find(files.begin(), files.end(), wanted) != files.end();
}

// The number after prefix in text, or -1 when text does not hold prefix.
long long NumberAfter(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return -1;
    return std::strtoll(text.c_str() + at + prefix.size(), nullptr, 10);
}

struct Outcome {
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended it
    std::string out, err;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << (o.exited ? "exit status " : "killed by signal ") << o.status << "\n--- stdout\n"
              << o.out << "--- stderr\n"
              << o.err;
}

// What the sanitizers say when the program goes wrong.
bool SanitizerReport(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

class SessionCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("quarra-session-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "run");
        m_environment = {"XDG_STATE_HOME=" + (m_dir / "state").string(), "XDG_RUNTIME_DIR=" + (m_dir / "run").string()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
                m_environment.emplace_back(*e);
    }
    void TearDown() override {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        fs::remove_all(m_dir);
    }

    // Starts quarra with args, stdin empty, stdout and stderr into files named after tag.
    void Start(const std::vector<std::string>& args, const std::string& tag) {
        m_out = m_dir / (tag + ".out");
        m_err = m_dir / (tag + ".err");
        int error = 0;
        m_pid = quarra::test::SpawnQuarra(args, m_environment, m_out.string(), m_err.string(), error);
        ASSERT_EQ(error, 0) << std::strerror(error);
    }

    bool Running() const {
        siginfo_t info{};
        // Looks without reaping, so that Finish still gets the status.
        return ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    // Waits until the child's stderr holds text; false when it ended first.
    bool WaitForStderr(const std::string& text) const {
        const auto limit = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < limit) {
            if (ReadText(m_err).find(text) != std::string::npos) return true;
            if (!Running()) return false;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Waits until the child has read bytes (all its reads together); false when it ended first.
    bool WaitForBytesRead(uint64_t bytes) const {
        const auto limit = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < limit) {
            std::ifstream io("/proc/" + std::to_string(m_pid) + "/io");
            for (std::string line; std::getline(io, line);)
                if (line.rfind("rchar:", 0) == 0 && std::stoull(line.substr(6)) >= bytes) return true;
            if (!Running()) return false;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    void Interrupt() const { ASSERT_EQ(::kill(m_pid, SIGINT), 0); }

    // Waits until the child has taken the Ctrl-C sent to it: a second one sent while the first is
    // pending would merge with it.
    void WaitUntilDelivered() const {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < limit) {
            std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
            bool pending = false;
            for (std::string line; std::getline(status, line);)
                if (line.rfind("ShdPnd:", 0) == 0)
                    pending = (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
            if (!pending) return;
            std::this_thread::sleep_for(50us);
        }
    }

    // Waits for the child to end. A child that hangs is killed, so the test ends either way.
    Outcome Finish() {
        Outcome o;
        int raw = 0;
        const auto limit = std::chrono::steady_clock::now() + 300s;
        pid_t got = 0;
        while ((got = ::waitpid(m_pid, &raw, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(5ms);
        if (got == 0) {
            ADD_FAILURE() << "quarra did not end; killed";
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &raw, 0);
        }
        m_pid = -1;
        o.exited = WIFEXITED(raw);
        o.status = o.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
        o.out = ReadText(m_out);
        o.err = ReadText(m_err);
        return o;
    }

    Outcome Run(const std::vector<std::string>& args, const std::string& tag) {
        Start(args, tag);
        return m_pid > 0 ? Finish() : Outcome{};
    }

    fs::path m_dir;
    std::vector<std::string> m_environment;
    pid_t m_pid = -1;
    fs::path m_out, m_err;
};

// Pictures in the first sectors, then a long tail the scan takes seconds to read: a Ctrl-C sent once
// the scan has read past the pictures lands in the middle of the scan, after they were found.
class CtrlCTest : public SessionCommandTest {
protected:
    void SetUp() override {
        SessionCommandTest::SetUp();
        std::mt19937 rng(7);
        Bytes head;
        for (const char* name : {"raw/minolta_exif.jpg", "raw/wallpaper.png", "raw/small.gif"}) {
            AppendNoise(head, 16, rng);
            m_pictures.push_back(Sample(name));
            ASSERT_FALSE(m_pictures.back().empty()) << name;
            AppendAtSector(head, m_pictures.back());
        }
        AppendNoise(head, 64, rng);
        m_image = m_dir / "card.img";
        WriteFile(m_image, head);
        // The tail is a hole: it costs no disk space.
        fs::resize_file(m_image, TailBytes);
        m_sectors = TailBytes / 512;
    }

    // The next child's reads at or past offset wait at a FIFO named tag until WaitUntilHeld's
    // descriptor is closed.
    fs::path HoldReadsFrom(uint64_t offset, const std::string& tag) {
        const fs::path fifo = m_dir / tag;
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        std::vector<std::string> environment;
        std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
        for (const std::string& e : m_environment) {
            if (e.rfind("ASAN_OPTIONS=", 0) == 0)
                asan += ":" + e.substr(13);
            else if (e.rfind("LD_PRELOAD=", 0) != 0 && e.rfind("QUARRA_TEST_READ_GATE", 0) != 0)
                environment.push_back(e);
        }
        environment.push_back(asan);
        environment.push_back(std::string("LD_PRELOAD=") + QUARRA_READ_GATE);
        environment.push_back("QUARRA_TEST_READ_GATE=" + fifo.string());
        environment.push_back("QUARRA_TEST_READ_GATE_OFFSET=" + std::to_string(offset));
        m_environment = environment;
        return fifo;
    }

    // Waits until the child waits at the gate; the descriptor that releases it, or -1.
    int WaitUntilHeld(const fs::path& fifo) const {
        const auto limit = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < limit) {
            // Opening for writing without blocking succeeds only once the child opened it for reading.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) return fd;
            if (!Running()) return -1;
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }

    // Read this far, the scan has examined the pictures: it reads at most 8 MB ahead.
    bool WaitUntilPastThePictures() const { return WaitForBytesRead(24 << 20); }

    static constexpr uint64_t TailBytes = 16ULL << 30;
    fs::path m_image;
    uint64_t m_sectors = 0;
    std::vector<Bytes> m_pictures;
};

// The first Ctrl-C ends the scan where it is, keeps what was found and saves it; the summary tells
// how far the scan came. Several moments, since the stop races with the scan's own threads.
TEST_F(CtrlCTest, FirstCtrlCStopsTheScanAndSavesWhatItFound) {
    for (const auto delay : {0ms, 300ms, 900ms}) {
        SCOPED_TRACE("Ctrl-C " + std::to_string(delay.count()) + " ms after the pictures");
        const fs::path out = m_dir / ("out" + std::to_string(delay.count()));
        Start({"recover", m_image.string(), "--to", out.string()}, "first" + std::to_string(delay.count()));
        ASSERT_TRUE(WaitUntilPastThePictures()) << Finish();
        std::this_thread::sleep_for(delay);
        ASSERT_TRUE(Running()) << "the scan ended before the Ctrl-C\n" << Finish();
        Interrupt();
        const Outcome o = Finish();

        ASSERT_TRUE(o.exited) << o;
        EXPECT_EQ(o.status, 1) << o;
        EXPECT_FALSE(SanitizerReport(o.err)) << o;
        const long long stoppedAt = NumberAfter(o.out, "The scan was stopped at sector ");
        EXPECT_GT(stoppedAt, 0) << o;
        EXPECT_LT(stoppedAt, (long long)m_sectors) << o;
        EXPECT_EQ(NumberAfter(o.out, "The scan was stopped at sector " + std::to_string(stoppedAt) + " of "),
                  (long long)m_sectors)
            << o;
        // The statistics count the sectors really read, not the whole source.
        EXPECT_EQ(NumberAfter(o.out, "Scanned "), stoppedAt) << o;
        EXPECT_EQ(NumberAfter(o.out, "Saved "), (long long)m_pictures.size()) << o;
        EXPECT_NE(o.err.find("the scan was stopped early; the files it had found were saved"), std::string::npos)
            << o;
        const auto saved = SavedFiles(out);
        for (const Bytes& picture : m_pictures)
            EXPECT_TRUE(Contains(saved, picture)) << picture.size() << " bytes\n" << o;
    }
}

// A second Ctrl-C stops everything: nothing is built, nothing saved. The user who presses again once
// the program says the scan is stopping means it as much as one who presses twice at once. The
// program's reads are held past the pictures, so both presses come while the scan is provably still
// running: a fast machine would otherwise stop and save before the second press arrives.
TEST_F(CtrlCTest, SecondCtrlCStopsEverythingAndNothingIsSaved) {
    const struct {
        const char* name;
        const char* waitFor;  // on stderr, before the second press; null: as soon as the first is taken
    } cases[] = {
        {"twice in a row", nullptr},
        {"again once the scan is stopping", "Press Ctrl-C again"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = m_dir / ("out" + std::to_string(run));
        const fs::path gate = HoldReadsFrom(32 << 20, "gate" + std::to_string(run));
        Start({"recover", m_image.string(), "--to", out.string()}, "second" + std::to_string(run++));
        const int release = WaitUntilHeld(gate);
        ASSERT_GE(release, 0) << "the reads were never held\n" << Finish();
        Interrupt();
        if (c.waitFor) {
            ASSERT_TRUE(WaitForStderr(c.waitFor)) << Finish();
        } else {
            WaitUntilDelivered();
        }
        Interrupt();
        const bool told = WaitForStderr("Stopping everything.");
        ::close(release);
        ASSERT_TRUE(told) << Finish();
        const Outcome o = Finish();

        ASSERT_TRUE(o.exited) << o;
        EXPECT_EQ(o.status, 1) << o;
        EXPECT_FALSE(SanitizerReport(o.err)) << o;
        EXPECT_NE(o.err.find("nothing was saved"), std::string::npos) << o;
        EXPECT_EQ(o.out.find("Saved "), std::string::npos) << o;
        EXPECT_TRUE(SavedFiles(out).empty()) << o;
    }
}

// A Ctrl-C that comes while no job runs (the scan has ended, the save is about to begin) is not lost:
// the save that follows stops at once instead of saving everything. Many small files make the save
// last long enough for the stop to reach it.
TEST_F(SessionCommandTest, CtrlCBetweenScanAndSaveStopsTheSave) {
    const Bytes gif = Sample("raw/small.gif");
    ASSERT_FALSE(gif.empty());
    std::mt19937 rng(5);
    Bytes image;
    constexpr int Pictures = 300;
    for (int i = 0; i < Pictures; ++i) {
        AppendNoise(image, 1, rng);
        AppendAtSector(image, gif);
    }
    quarra::CMemoryStorageDevice device(image);
    quarra::ScanSession session;
    ASSERT_TRUE(session.OpenDevice(&device));
    quarra::cli::InstallCancelHandler();
    ASSERT_TRUE(session.Start({}));
    quarra::cli::WatchSession(session, true, [](const quarra::SessionEvent&) {});
    ASSERT_NE(session.Tree(), nullptr);
    ASSERT_GE(session.Progress().statistics[quarra::ScanStatistics::RawFilesIdentified], Pictures / 2);
    quarra::SelectFiles(*session.Tree(), {});

    std::raise(SIGINT);
    ASSERT_TRUE(session.StartSave((m_dir / "out").string()));
    quarra::cli::WatchSession(session, true, [](const quarra::SessionEvent&) {});
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    EXPECT_TRUE(session.LastSave().cancelled) << session.LastSave().counts.filesSaved << " saved";
    EXPECT_LT(SavedFiles(m_dir / "out").size(), size_t(Pictures / 2));
}

// --type carves a type the default (pictures and media) leaves out, and saves only that type.
TEST_F(SessionCommandTest, TypeCarvesAndSavesOnlyTheNamedType) {
    std::mt19937 rng(11);
    Bytes image;
    const Bytes png = Sample("raw/wallpaper.png");
    const Bytes pdf = Sample("document/page.pdf");
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(pdf.empty());
    AppendNoise(image, 100, rng);
    AppendAtSector(image, png);
    AppendNoise(image, 100, rng);
    AppendAtSector(image, pdf);
    AppendNoise(image, 100, rng);
    WriteFile(m_dir / "disk.img", image);

    const fs::path out = m_dir / "pdf";
    const Outcome o = Run({"recover", (m_dir / "disk.img").string(), "--to", out.string(), "--type", "pdf"}, "pdf");
    ASSERT_TRUE(o.exited) << o;
    EXPECT_EQ(o.status, 0) << o;
    EXPECT_FALSE(SanitizerReport(o.err)) << o;
    EXPECT_NE(o.out.find("Saved 1 file ("), std::string::npos) << o;
    const auto saved = SavedFiles(out);
    ASSERT_EQ(saved.size(), 1u) << o;
    // The PDF's own end marker closes it: the saved file is the PDF, byte for byte.
    EXPECT_EQ(saved[0], pdf) << saved[0].size() << " bytes saved";
    EXPECT_EQ(ReadAll(m_dir / "disk.img"), image);
}

TEST_F(SessionCommandTest, UnknownTypeIsAUsageErrorListingTheKnownTypes) {
    WriteFile(m_dir / "disk.img", Bytes(64 * 512, 0));
    for (const char* command : {"recover", "scan"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command, (m_dir / "disk.img").string(), "--type", "jpg,nosuchtype"};
        if (std::string(command) == "recover") args.insert(args.end(), {"--to", (m_dir / "out").string()});
        const Outcome o = Run(args, command);
        ASSERT_TRUE(o.exited) << o;
        EXPECT_EQ(o.status, 2) << o;
        EXPECT_NE(o.err.find("'nosuchtype'"), std::string::npos) << o;
        // The list itself, not the help text's examples.
        const std::string lead = "the known types are ";
        const size_t at = o.err.find(lead);
        ASSERT_NE(at, std::string::npos) << o;
        std::vector<std::string> known;
        std::istringstream list(o.err.substr(at + lead.size(), o.err.find('\n', at) - at - lead.size()));
        for (std::string name; std::getline(list, name, ',');) known.push_back(name);
        for (const char* wanted : {"jpg", "png", "pdf", "mp3", "zip"})
            EXPECT_NE(std::find(known.begin(), known.end(), wanted), known.end()) << wanted << "\n" << o;
        EXPECT_FALSE(fs::exists(m_dir / "out"));
    }
}

// A FAT16 volume made by mkfs.fat and mtools, the files in a folder. The files named broken lose their
// first cluster but keep their size: the writer has nothing to read for them and reports them failed.
class SummaryTest : public SessionCommandTest {
protected:
    // Returns the image, or an empty path when the tools are missing.
    fs::path MakeVolume(const std::vector<std::string>& good, const std::vector<std::string>& broken) {
        if (std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null") != 0) return {};
        const fs::path image = m_dir / "fat16.img";
        fs::remove(image);
        const std::string tools = "MTOOLS_SKIP_CHECK=1 ";
        const std::string mkfs = "mkfs.fat --invariant -F 16 -C '" + image.string() + "' 16384 >/dev/null && " +
                                 tools + "mmd -i '" + image.string() + "' ::DCIM";
        if (std::system(mkfs.c_str()) != 0) return {};
        std::mt19937 rng(3);
        std::vector<std::string> all = good;
        all.insert(all.end(), broken.begin(), broken.end());
        for (const std::string& name : all) {
            // Bytes no carver takes for a picture: only the file system knows these files.
            Bytes content;
            AppendNoise(content, 20, rng);
            const fs::path file = m_dir / name;
            WriteFile(file, content);
            m_contents.push_back(content);
            const std::string copy = tools + "mcopy -i '" + image.string() + "' '" + file.string() + "' ::DCIM/" + name;
            if (std::system(copy.c_str()) != 0) return {};
        }
        m_contents.resize(good.size());
        Bytes volume = ReadAll(image);
        for (const std::string& name : broken) {
            std::string entry = name.substr(0, name.find('.'));
            entry.resize(8, ' ');
            entry += name.substr(name.find('.') + 1);
            bool patched = false;
            for (size_t at = 0; at + 32 <= volume.size(); at += 32) {
                if (std::memcmp(&volume[at], entry.data(), 11) != 0) continue;
                volume[at + 20] = volume[at + 21] = volume[at + 26] = volume[at + 27] = 0;
                patched = true;
            }
            if (!patched) return {};
        }
        WriteFile(image, volume);
        return image;
    }

    std::vector<Bytes> m_contents;  // of the good files
};

// The summary counts what the writer did: singular for one file, every real failure counted, and a
// failure makes the exit status 1.
TEST_F(SummaryTest, SummaryCountsSavedAndFailedFilesHonestly) {
    const struct {
        std::vector<std::string> good, broken;
        const char* saved;
        const char* failed;
        int status;
    } cases[] = {
        {{"GOOD.JPG"}, {}, "Saved 1 file (", "; 0 failed.", 0},
        {{"GOOD.JPG"}, {"BROKEN.JPG"}, "Saved 1 file (", "; 1 failed.", 1},
        {{"GOOD.JPG", "MORE.JPG"}, {"BROKEN.JPG", "WORSE.JPG"}, "Saved 2 files (", "; 2 failed.", 1},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved + std::string(c.failed));
        m_contents.clear();
        const fs::path image = MakeVolume(c.good, c.broken);
        if (image.empty()) GTEST_SKIP() << "mkfs.fat or mtools missing or failing (scripts/install-deps.sh)";
        const fs::path out = m_dir / ("out" + std::to_string(run));
        const Outcome o =
            Run({"recover", image.string(), "--to", out.string(), "--existing"}, "sum" + std::to_string(run++));
        ASSERT_TRUE(o.exited) << o;
        EXPECT_EQ(o.status, c.status) << o;
        EXPECT_FALSE(SanitizerReport(o.err)) << o;
        EXPECT_NE(o.out.find(c.saved), std::string::npos) << o;
        EXPECT_NE(o.out.find(c.failed), std::string::npos) << o;
        const auto saved = SavedFiles(out);
        for (const Bytes& content : m_contents) EXPECT_TRUE(Contains(saved, content)) << o;
    }
}

// The report in the destination tells of every file the save started on, and its SHA-256 values are
// those of the files on the disk.
TEST_F(SummaryTest, ReportNamesEveryFileWithTheHashOfWhatWasWritten) {
    const fs::path image = MakeVolume({"GOOD.JPG", "MORE.JPG"}, {"BROKEN.JPG"});
    if (image.empty()) GTEST_SKIP() << "mkfs.fat or mtools missing or failing (scripts/install-deps.sh)";
    const fs::path out = m_dir / "out";
    const Outcome o = Run({"recover", image.string(), "--to", out.string(), "--existing"}, "report");
    ASSERT_TRUE(o.exited) << o;
    EXPECT_EQ(o.status, 1) << o;
    EXPECT_NE(o.err.find("failed /DCIM/BROKEN.JPG: no clusters are known"), std::string::npos) << o;
    ASSERT_TRUE(fs::exists(out / "recovery-report.txt")) << o;
    std::ifstream in(out / "recovery-report.json");
    const nlohmann::json report = nlohmann::json::parse(in);
    ASSERT_EQ(report["files"].size(), 3u) << report.dump(2);
    int saved = 0;
    for (const auto& f : report["files"]) {
        SCOPED_TRACE(f.dump());
        EXPECT_EQ(f["state"], "existing");
        if (f["source_path"] == "/DCIM/BROKEN.JPG") {
            EXPECT_EQ(f["outcome"], "failed");
            EXPECT_FALSE(f.contains("saved_as"));
            continue;
        }
        ++saved;
        EXPECT_EQ(f["outcome"], "saved");
        const fs::path kept = out / f["saved_as"].get<std::string>();
        EXPECT_EQ(f["size"].get<uint64_t>(), fs::file_size(kept));
        const std::string command = "sha256sum '" + kept.string() + "' > '" + (m_dir / "sum").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::string sum;
        std::ifstream(m_dir / "sum") >> sum;
        EXPECT_EQ(f["sha256"], sum);
    }
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(report["totals"]["saved"], 2);
    EXPECT_EQ(report["totals"]["failed"], 1);
}

}  // namespace
