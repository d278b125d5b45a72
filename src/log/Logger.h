#pragma once
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "log/ILog.h"

namespace quarra {

enum LogKind : int { LogKindFile = 0, LogKindSharedMemory = 1 };

// Receives narrow messages of levels 0 and 1, which never reach the back end.
using LogDebugOutput = void (*)(const char* line, size_t length);

// The state behind Log and LogA: one back end, chosen once, and a threshold below
// which messages are dropped. The process has one (see Log.h); tests make their own.
class CLogger {
public:
    // sharedBlockName: the block that kind LogKindSharedMemory attaches to.
    explicit CLogger(std::string sharedBlockName);
    ~CLogger();

    // Only the first initialisation that chooses a back end has an effect.
    void Init(const char* path, int threshold, int kind);
    void InitW(const wchar_t* path, int threshold, int kind);
    // Makes a back end opened elsewhere the chosen one; false, and backend dropped, when
    // one was chosen before.
    bool Adopt(std::unique_ptr<ILog> backend, int threshold);
    void SetDebugOutput(LogDebugOutput output);

    void WriteV(int level, const wchar_t* format, va_list args);
    void WriteAV(int level, const char* format, va_list args);

    // Null until chosen.
    ILog* Backend();

private:
    // The back end for a message of level, choosing the default one first; null when
    // the message is dropped.
    ILog* BackendFor(int level);
    bool Choose(int threshold, int kind);

    std::mutex m_mutex;
    std::string m_sharedBlockName;
    std::unique_ptr<ILog> m_backend;
    int m_threshold = 0;
    LogDebugOutput m_debugOutput = nullptr;
};

}  // namespace quarra
