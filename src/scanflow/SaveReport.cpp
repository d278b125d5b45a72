/*
 * Builds the text and JSON recovery reports of a save and writes them so each appears whole or not
 * at all. Reserve creates both under hidden temporary names with room estimated by SaveReportRoom,
 * which measures reports built from the widest totals and the widest file entry. Write rewrites
 * each temporary file whole, closes it, then renames both to the first number at which both names
 * are free. A failing Write and the destructor discard what is still temporary. WriteUnreadableMap
 * stores the source's unreadable-sector map under its own numbered name.
 */
#include "scanflow/SaveReport.h"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "model/NameRestoredState.h"

namespace quarra {

namespace {

// A value outside the three named outcomes reports "failed".
const char* OutcomeName(FileSaveState outcome) {
    switch (outcome) {
    case FileSaveState::Saved: return "saved";
    case FileSaveState::Partial: return "partial";
    case FileSaveState::Failed: return "failed";
    }
    return "failed";
}

// Names from a medium may hold control characters; the text report stays one line per file.
std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

nlohmann::json TotalsJson(const SaveOutcome& out) {
    const RecoveryCounts& c = out.counts;
    return {{"saved", c.filesSaved},
            {"partial", c.filesPartial},
            {"failed", c.filesFailed},
            {"bytes_written", c.bytesWritten},
            {"files_with_unreadable_sectors", c.filesWithReadErrors},
            {"unreadable_sectors", c.unreadableSectors},
            {"files_with_runs_outside_the_volume", c.filesWithOutsideRuns},
            {"sectors_outside_the_volume", c.outsideSectors},
            {"unreadable_sectors_of_the_source", out.sourceUnreadableSectors},
            {"cancelled", out.cancelled},
            {"destination_full", out.destinationFull}};
}

// The 512-byte buffer holds only the formatted lines; snprintf cuts a longer one. Paths and
// reasons are appended outside it, so their length is not limited.
std::string TextReport(const SaveOutcome& out) {
    std::string text = "Recovery report\n\n";
    char line[512];
    for (const SavedFile& f : out.files) {
        text += OneLine(f.sourcePath) + "\n";
        std::snprintf(line, sizeof line, "  state: %s%s%s, size: %llu bytes\n  outcome: %s", SavedFileStateName(f.state),
                      (f.state & FileStateDamaged) ? ", damaged (its pictures or samples do not hold together to its end)" : "",
                      (f.state & FileStateNameRestored) ? ", first letter taken from the files beside it" : "",
                      static_cast<unsigned long long>(f.size), OutcomeName(f.outcome));
        text += line;
        if (!f.why.empty()) text += " (" + OneLine(f.why) + ")";
        text += "\n";
        if (!f.savedPath.empty()) text += "  saved as: " + OneLine(f.savedPath) + "\n";
        // The zero-filled line appears only when either count is nonzero.
        if (f.unreadableSectors || f.outsideSectors) {
            std::snprintf(line, sizeof line, "  zero-filled sectors: %llu unreadable, %llu outside the volume\n",
                          static_cast<unsigned long long>(f.unreadableSectors),
                          static_cast<unsigned long long>(f.outsideSectors));
            text += line;
        }
        if (!f.sha256.empty()) text += "  sha256: " + f.sha256 + "\n";
    }
    const RecoveryCounts& c = out.counts;
    // The cancelled and destination-full notes go at the end of the totals line.
    std::snprintf(line, sizeof line,
                  "\nTotals: %u saved, %u partial, %u failed, %llu bytes written; %llu unreadable sectors in %u "
                  "files; %llu sectors outside the volume in %u files%s%s\n",
                  c.filesSaved, c.filesPartial, c.filesFailed, static_cast<unsigned long long>(c.bytesWritten),
                  static_cast<unsigned long long>(c.unreadableSectors), c.filesWithReadErrors,
                  static_cast<unsigned long long>(c.outsideSectors), c.filesWithOutsideRuns,
                  out.cancelled ? "; the save was cancelled" : "",
                  out.destinationFull ? "; the destination became full" : "");
    text += line;
    // The map line appears only when a map file was written.
    if (!out.unreadableMapFile.empty()) {
        std::snprintf(line, sizeof line,
                      "The source has %llu unreadable sectors; their map, in GNU ddrescue's mapfile format, is %s\n",
                      static_cast<unsigned long long>(out.sourceUnreadableSectors), out.unreadableMapFile.c_str());
        text += line;
    }
    return text;
}

std::string JsonReport(const SaveOutcome& out) {
    nlohmann::json files = nlohmann::json::array();
    for (const SavedFile& f : out.files) {
        // Optional keys below are added only when set, so entries for plain files stay short.
        nlohmann::json entry = {{"source_path", f.sourcePath},
                                {"state", SavedFileStateName(f.state)},
                                {"size", f.size},
                                {"outcome", OutcomeName(f.outcome)},
                                {"bytes_written", f.bytesWritten},
                                {"unreadable_sectors", f.unreadableSectors},
                                {"sectors_outside_the_volume", f.outsideSectors}};
        if (f.state & FileStateDamaged) entry["damaged"] = true;
        if (f.state & FileStateNameRestored) entry["first_letter_from_siblings"] = true;
        if (!f.why.empty()) entry["why"] = f.why;
        if (!f.savedPath.empty()) entry["saved_as"] = f.savedPath;
        if (!f.sha256.empty()) entry["sha256"] = f.sha256;
        files.push_back(std::move(entry));
    }
    nlohmann::json report{{"files", std::move(files)}, {"totals", TotalsJson(out)}};
    if (!out.unreadableMapFile.empty()) report["unreadable_sectors_map"] = out.unreadableMapFile;
    // Names from a medium need not be valid UTF-8: replaced, never a throw.
    return report.dump(
               2, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

}  // namespace

// Checked in order: carved wins over lost, lost over deleted. Example: a state with both Deleted
// and Carved bits reads "carved".
const char* SavedFileStateName(uint16_t state) {
    if (state & (FileStateCarved | FileStateRawAlt)) return "carved";
    if (state & FileStateLostItem) return "lost";
    if (state & FileStateDeleted) return "deleted";
    return "existing";
}

namespace {

// The widest a file's entry gets apart from its paths: every number at its longest, a reason and a hash.
SavedFile WidestEntry() {
    SavedFile f;
    f.state = FileStateDeleted | FileStateDamaged;
    f.size = f.bytesWritten = f.unreadableSectors = f.outsideSectors = UINT64_MAX;
    f.outcome = FileSaveState::Partial;
    f.why.assign(240, 'w');
    f.sha256.assign(64, '0');
    return f;
}

// Every count at its type's maximum and both flags set, so the totals line carries both trailing
// notes.
SaveOutcome WidestTotals() {
    SaveOutcome out;
    out.cancelled = out.destinationFull = true;
    RecoveryCounts& c = out.counts;
    c.filesSaved = c.filesPartial = c.filesFailed = c.filesWithReadErrors = c.filesWithOutsideRuns = UINT32_MAX;
    c.unreadableSectors = c.outsideSectors = c.bytesWritten = UINT64_MAX;
    return out;
}

// "recovery-report.txt", else "recovery-report-2.txt", ...
std::string Numbered(const char* name, unsigned number) {
    if (number < 2) return name;
    const std::string text(name);
    const size_t dot = text.rfind('.');
    return text.substr(0, dot) + "-" + std::to_string(number) + text.substr(dot);
}

}  // namespace

// base is both reports with no file; entry is what one widest file adds. Example: 10 files with
// 1000 path bytes need base + 10 × (entry + 256) + 4000 + 4096.
uint64_t SaveReportRoom(uint64_t files, uint64_t pathBytes) {
    SaveOutcome none = WidestTotals();
    SaveOutcome one = none;
    one.files.push_back(WidestEntry());
    const uint64_t base = TextReport(none).size() + JsonReport(none).size();
    const uint64_t entry = TextReport(one).size() + JsonReport(one).size() - base;
    // Each path shows twice in each report (found and saved as), the saved one a folder and a
    // number longer; names rarely need escaping, and a report that outgrows its room still grows.
    constexpr uint64_t savedPathExtra = 64;
    return base + files * (entry + 4 * savedPathExtra) + 4 * pathBytes + 4096;
}

// After a successful Write the temporary names are cleared, so only Close runs and the named
// reports stay.
CSaveReport::~CSaveReport() {
    Discard(m_text);
    Discard(m_json);
}

// Tries ".recovery-report.txt.0.tmp" through number 999; only EEXIST moves on. Any other error
// clears the name so Discard never unlinks a file this did not create.
int CSaveReport::Create(Part& part, const char* name) {
    // Hidden and unique: never in the way of a saved file or of an earlier run's report.
    for (unsigned n = 0; n < 1000; ++n) {
        part.temporary = std::string(".") + name + "." + std::to_string(n) + ".tmp";
        const int err = part.output.CreateNew(*m_folder, part.temporary);
        if (err != EEXIST) {
            if (err != 0) part.temporary.clear();
            return err;
        }
    }
    part.temporary.clear();
    return EEXIST;
}

// Closes before unlinking; nothing is unlinked without a folder or a temporary name.
void CSaveReport::Discard(Part& part) {
    part.output.Close();
    if (m_folder != nullptr && !part.temporary.empty()) m_folder->Unlink(part.temporary);
    part.temporary.clear();
}

// Number 1 is the plain name. A short write without a WriteError reports EIO; a close error counts
// only when nothing failed before, and any failure unlinks the file.
int WriteUnreadableMap(const CDirHandle& folder, const std::string& text, std::string& name) {
    for (unsigned number = 1; number < 100000; ++number) {
        name = Numbered(UnreadableMapName, number);
        CFileOutput output;
        int err = output.CreateNew(folder, name);
        if (err == EEXIST) continue;
        if (err == 0 && !output.Write(text.data(), text.size())) err = output.WriteError() ? output.WriteError() : EIO;
        if (const int closed = output.Close(); err == 0) err = closed;
        if (err != 0) {
            folder.Unlink(name);
            name.clear();
        }
        return err;
    }
    name.clear();
    return EEXIST;
}

// The folder is stored first, so Write can still create parts when Reserve fails. A failed text
// Create leaves the JSON report uncreated.
int CSaveReport::Reserve(const CDirHandle& folder, uint64_t files, uint64_t pathBytes) {
    m_folder = &folder;
    int err = Create(m_text, SaveReportText);
    if (err == 0) err = Create(m_json, SaveReportJson);
    if (err != 0) return err;
    // Shared out as the two reports' sizes are.
    const uint64_t room = SaveReportRoom(files, pathBytes);
    // Example: room 10000 gives the text report 4000 and the JSON 6000; both reserves are tried
    // and the text error wins.
    err = m_text.output.Reserve(room * 2 / 5);
    const int jsonErr = m_json.output.Reserve(room - room * 2 / 5);
    return err ? err : jsonErr;
}

int CSaveReport::Write(const SaveOutcome& outcome) {
    // EBADF means Reserve was never called.
    if (m_folder == nullptr) return EBADF;
    for (Part* part : {&m_text, &m_json}) {
        if (!part->output.IsOpen()) {
            if (const int err = Create(*part, part == &m_text ? SaveReportText : SaveReportJson); err != 0) return err;
        }
    }
    const std::string text = TextReport(outcome);
    const std::string json = JsonReport(outcome);
    for (const auto& [part, content] : {std::pair{&m_text, &text}, std::pair{&m_json, &json}}) {
        // A failure in either report discards both, so no half pair is ever renamed.
        int err = part->output.RewriteWhole(content->data(), content->size());
        if (err == 0) err = part->output.Close();
        if (err != 0) {
            Discard(m_text);
            Discard(m_json);
            return err;
        }
    }
    // Both names free, so the two reports of one save carry the same number.
    for (unsigned number = 1; number < 100000; ++number) {
        const std::string textName = Numbered(SaveReportText, number);
        const std::string jsonName = Numbered(SaveReportJson, number);
        if (m_folder->Has(jsonName)) continue;
        int err = m_folder->RenameNoReplace(m_text.temporary, textName);
        if (err == EEXIST) continue;
        if (err == 0) {
            m_text.temporary.clear();
            m_text.name = textName;
            err = m_folder->RenameNoReplace(m_json.temporary, jsonName);
            if (err == 0) {
                m_json.temporary.clear();
                m_json.name = jsonName;
            }
        }
        return err;
    }
    return EEXIST;
}

}  // namespace quarra
