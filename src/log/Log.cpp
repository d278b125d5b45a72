/*
 * Provides the process-wide logging functions, which all forward to one CLogger that is bound to
 * the default shared block name. The variadic functions collect their arguments with
 * QUARRA_FORWARD and pass them on as a va_list. The LogLevel functions only fix the level.
 */
#include "log/Log.h"

#include "log/FMappingLog.h"

namespace quarra {

CLogger& ProcessLogger() {
    // A function-local static is built on the first call, with thread-safe initialisation, and
    // lives until the process exits.
    static CLogger logger(CFMappingLog::DefaultName());
    return logger;
}

void InitLog(const char* path, int threshold, int kind) { ProcessLogger().Init(path, threshold, kind); }
void InitLogW(const wchar_t* path, int threshold, int kind) { ProcessLogger().InitW(path, threshold, kind); }
void SetLogDebugOutput(LogDebugOutput output) { ProcessLogger().SetDebugOutput(output); }
void LogV(int level, const wchar_t* format, va_list args) { ProcessLogger().WriteV(level, format, args); }
void LogAV(int level, const char* format, va_list args) { ProcessLogger().WriteAV(level, format, args); }

// Relies on the last named parameter being called format. va_end runs after the call, so args
// stays valid during it.
#define QUARRA_FORWARD(call)  \
    va_list args;             \
    va_start(args, format);   \
    call;                     \
    va_end(args)

void Log(int level, const wchar_t* format, ...) { QUARRA_FORWARD(LogV(level, format, args)); }
void LogA(int level, const char* format, ...) { QUARRA_FORWARD(LogAV(level, format, args)); }
// The wide forms always reach the back end at levels 2 and above; the narrow level 1 form goes to
// the debug output instead.
void LogLevel1(const wchar_t* format, ...) { QUARRA_FORWARD(LogV(1, format, args)); }
void LogLevel2(const wchar_t* format, ...) { QUARRA_FORWARD(LogV(2, format, args)); }
void LogLevel3(const wchar_t* format, ...) { QUARRA_FORWARD(LogV(3, format, args)); }
void LogLevel4(const wchar_t* format, ...) { QUARRA_FORWARD(LogV(4, format, args)); }
void LogLevel1A(const char* format, ...) { QUARRA_FORWARD(LogAV(1, format, args)); }
void LogLevel2A(const char* format, ...) { QUARRA_FORWARD(LogAV(2, format, args)); }
void LogLevel3A(const char* format, ...) { QUARRA_FORWARD(LogAV(3, format, args)); }
void LogLevel4A(const char* format, ...) { QUARRA_FORWARD(LogAV(4, format, args)); }

#undef QUARRA_FORWARD

}  // namespace quarra
