// Preloaded into the quarra program by tests: every read at or past an offset waits until the test
// lets it go, so that a test can act while the scan is held at a known place instead of racing it.
//   QUARRA_TEST_READ_GATE         a FIFO; the first held read opens it and waits for one byte or EOF
//   QUARRA_TEST_READ_GATE_OFFSET  the first offset held, in bytes
// The test knows the program waits once it can open the FIFO for writing without blocking.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

std::mutex g_gate;
bool g_open = false;

void WaitAtTheGate(off_t offset) {
    static const char* fifo = std::getenv("QUARRA_TEST_READ_GATE");
    static const char* from = std::getenv("QUARRA_TEST_READ_GATE_OFFSET");
    if (!fifo || !from || offset < static_cast<off_t>(std::strtoll(from, nullptr, 10))) return;
    std::lock_guard<std::mutex> lock(g_gate);
    if (g_open) return;
    int fd;
    do fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        char byte;
        while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(fd);
    }
    g_open = true;
}

ssize_t Forward(PreadFn real, int fd, void* buffer, size_t length, off_t offset) {
    const int saved = errno;
    WaitAtTheGate(offset);
    errno = saved;
    return real(fd, buffer, length, offset);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t length, off_t offset) {
    static const auto real = reinterpret_cast<PreadFn>(::dlsym(RTLD_NEXT, "pread"));
    return Forward(real, fd, buffer, length, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t length, off_t offset) {
    static const auto real = reinterpret_cast<PreadFn>(::dlsym(RTLD_NEXT, "pread64"));
    return Forward(real, fd, buffer, length, offset);
}
