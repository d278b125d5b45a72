#pragma once
#include <cstdarg>

#include "log/Logger.h"

namespace quarra {

// The process-wide log. The first InitLog or InitLogW that names a valid kind
// (LogKindFile, LogKindSharedMemory) chooses the back end and the threshold for the
// life of the process; logging before that chooses a file log "DefaultLog.log" in the
// state folder with threshold 0. A bare file name goes into the state folder.
void InitLog(const char* path, int threshold, int kind);
void InitLogW(const wchar_t* path, int threshold, int kind);

// One line of level 0..4, dropped below the threshold. Texts that come from a medium
// or the user must be arguments ("%s", "%ls"), never the format; control characters
// in the result are escaped and lines are cut at 2046 bytes.
// Wide formats follow swprintf: "%ls" for wide strings, "%s" for narrow ones.
void Log(int level, const wchar_t* format, ...);
// Narrow (UTF-8). Levels 0 and 1 go to the debug output only (nowhere unless set).
void LogA(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogV(int level, const wchar_t* format, va_list args);
void LogAV(int level, const char* format, va_list args);

void LogLevel1(const wchar_t* format, ...);
void LogLevel2(const wchar_t* format, ...);
void LogLevel3(const wchar_t* format, ...);
void LogLevel4(const wchar_t* format, ...);
void LogLevel1A(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLevel2A(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLevel3A(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLevel4A(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where narrow messages of levels 0 and 1 go (the command line may print them).
void SetLogDebugOutput(LogDebugOutput output);

// The process-wide logger behind these functions.
CLogger& ProcessLogger();

}  // namespace quarra
