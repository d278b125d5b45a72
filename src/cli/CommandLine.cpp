/*
 * Turns command-line words into named options and positional arguments using CLI11, and converts
 * size and date texts given as option values. ParseArguments registers every flag and valued
 * option, parses the words, and then records which options appeared, and Get reads them back with
 * a fallback. ParseSize reads a decimal count with an optional K, M, G or T unit, and ParseDate
 * turns a date with an optional time into 100-nanosecond ticks since 1601.
 */
#include "cli/CommandLine.h"

#include <cstdio>

#include <algorithm>
#include <map>

#include <CLI/CLI.hpp>
#include <cctype>

namespace quarra::cli {

// Flags are stored with an empty value, so a flag that was given returns "" rather than the
// fallback.
std::string ParsedArguments::Get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

ParsedArguments ParseArguments(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                               const std::vector<std::string>& valued) {
    ParsedArguments out;
    // Each command writes its own help, so CLI11 only parses.
    CLI::App app;
    app.set_help_flag();
    app.allow_extras(false);
    std::map<std::string, CLI::Option*> flagOptions;
    std::map<std::string, std::string> values;
    std::map<std::string, CLI::Option*> valueOptions;
    // "--help" also gets the short form "-h", but it is still stored and looked up under its long
    // name.
    for (const std::string& name : flags) flagOptions[name] = app.add_flag(name == "--help" ? "-h,--help" : name);
    for (const std::string& name : valued)
        valueOptions[name] = app.add_option(name, values[name])->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("arguments", out.positional);
    // CLI11's parse on a vector expects the words in reverse order, so the list is reversed before
    // parsing.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        out.error = e.what();
        return out;
    }
    for (const auto& [name, option] : flagOptions)
        if (option->count() > 0) out.options[name] = "";
    for (const auto& [name, option] : valueOptions)
        if (option->count() > 0) out.options[name] = values[name];
    return out;
}

bool ParseSize(const std::string& text, uint64_t& bytes) {
    // A leading digit is required, because stoull would otherwise accept leading spaces or a sign
    // such as "-1".
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (...) {
        return false;
    }
    // For example, "16mb" gives value 16 and unit "MB", which is cut to "M" and gives a shift of
    // 20, so 16777216 bytes; a unit such as "KIB" is rejected.
    std::string unit = text.substr(used);
    for (char& c : unit) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (!unit.empty() && unit.back() == 'B') unit.pop_back();
    int shift = 0;
    if (unit == "K") shift = 10;
    else if (unit == "M") shift = 20;
    else if (unit == "G") shift = 30;
    else if (unit == "T") shift = 40;
    else if (!unit.empty()) return false;
    // The value must fit in 64 minus shift bits, so any "T" count above 16777215 fails instead of
    // wrapping.
    if (shift && value > (~0ULL >> shift)) return false;
    bytes = value << shift;
    return true;
}

namespace {

// Days from 1601-01-01 to the date (proleptic Gregorian).
int64_t DaysSince1601(int year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the end of a year.
    const int y = year - (month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // This is the day of the year counted from March 1: March 1 gives 0, and January 1 gives 306.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t sinceUnix = int64_t{era} * 146097 + doe - 719468;
    return sinceUnix + 134774;  // 1601-01-01 to 1970-01-01
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool ParseDate(const std::string& text, uint64_t& fileTime) {
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int used = 0;
    // %n with used == 10 requires the date part to take exactly ten characters: a four-digit year
    // and two-digit month and day.
    if (std::sscanf(text.c_str(), "%4d-%2u-%2u%n", &year, &month, &day, &used) != 3 || used != 10) return false;
    if (text.size() > 10) {
        const std::string rest = text.substr(11);
        if ((text[10] != ' ' && text[10] != 'T') || rest.size() < 5) return false;
        int timeUsed = 0;
        if (std::sscanf(rest.c_str(), "%2u:%2u%n", &hour, &minute, &timeUsed) != 2 || timeUsed != 5) return false;
        // Seconds are optional, but when they are present the text must end right after them, so
        // "hh:mm:ss" is the longest form accepted.
        if (rest.size() > 5 && (std::sscanf(rest.c_str() + 5, ":%2u%n", &second, &timeUsed) != 1 || timeUsed != 3 ||
                                rest.size() != 8))
            return false;
    }
    static const unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    // February gets one extra day in leap years, so day 29 passes only when IsLeap holds.
    if (day > monthDays[month - 1] + (month == 2 && IsLeap(year))) return false;
    const int64_t seconds = DaysSince1601(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // The year bounds keep seconds non-negative, and the largest value, about 2.5e11 seconds,
    // still fits in 64 bits after multiplying by 10^7.
    fileTime = static_cast<uint64_t>(seconds) * 10000000;
    return true;
}

}  // namespace quarra::cli
