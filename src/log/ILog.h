#pragma once
#include <cstddef>

namespace quarra {

// A place where log lines go.
class ILog {
public:
    virtual bool OpenW(const wchar_t* path) = 0;
    virtual bool OpenA(const char* path) = 0;
    // Appends the bytes; true when all of them were kept.
    virtual bool Write(const void* bytes, size_t length) = 0;
    virtual ~ILog() = default;
};

}  // namespace quarra
