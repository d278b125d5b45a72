/*
 * Parses mountinfo text line by line. The first five fields give the device number and the escaped
 * mount point. Optional fields are skipped up to a lone "-", and the two fields after it give the
 * type and the source. A line that fails any step is dropped without ending the parse.
 * ReadMountInfo reads a file whole and hands it to the same parser.
 */
#include "platform/Mounts.h"

#include <fstream>
#include <sstream>

namespace quarra {
namespace {

std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded, so "a\040b" becomes "a b".
        // Any other backslash is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += char(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

std::vector<MountInfoEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountInfoEntry> entries;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        // Extraction splits on whitespace; escaped spaces keep a mount point in one field.
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        MountInfoEntry e;
        const size_t colon = device.find(':');
        if (colon == std::string::npos) continue;
        try {
            // stoul throws on a non-numeric part, and the catch drops that line.
            e.major = uint32_t(std::stoul(device.substr(0, colon)));
            e.minor = uint32_t(std::stoul(device.substr(colon + 1)));
        } catch (...) {
            continue;
        }
        e.mountPoint = Unescape(mountPoint);
        // Optional fields run up to a lone "-"; the type and the source follow it.
        std::string field;
        bool separator = false;
        while (fields >> field) {
            if (field == "-") {
                separator = true;
                break;
            }
        }
        if (!separator || !(fields >> e.fileSystemType >> e.source)) continue;
        e.source = Unescape(e.source);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<MountInfoEntry> ReadMountInfo(const std::string& path) {
    // A file that cannot be read yields empty text, so the result is an empty list.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

}  // namespace quarra
