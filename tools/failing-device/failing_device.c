// A FUSE file system with one read-only file, disk.img, that reads an image file but fails every
// read touching chosen sectors after a delay, as a failing card does. Every failed read is logged
// (byte offset and size), so a test can count how often each bad sector was asked for.
//   failing-device IMAGE BADLIST DELAY_MS LOG MOUNTPOINT
// BADLIST holds "first count" sector ranges, one a line. Reads bypass the page cache (direct_io),
// so each request of the reader reaches this daemon as it was made.
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct range {
    uint64_t first, end;  // sectors
};

static int g_fd = -1;
static off_t g_size;
static struct range* g_bad;
static size_t g_badCount;
static unsigned g_delayMs;
static FILE* g_log;
static pthread_mutex_t g_logLock = PTHREAD_MUTEX_INITIALIZER;
static const char* const FileName = "disk.img";

static int by_first(const void* a, const void* b) {
    const struct range* x = a;
    const struct range* y = b;
    return x->first < y->first ? -1 : x->first > y->first;
}

// True when [first, end) meets a bad range (ranges sorted and apart).
static int touches_bad(uint64_t first, uint64_t end) {
    size_t lo = 0, hi = g_badCount;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (g_bad[mid].end <= first) lo = mid + 1;
        else hi = mid;
    }
    return lo < g_badCount && g_bad[lo].first < end;
}

static int fd_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (path[0] == '/' && strcmp(path + 1, FileName) == 0) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = g_size;
        return 0;
    }
    return -ENOENT;
}

static int fd_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, FileName, NULL, 0, 0);
    return 0;
}

static int fd_open(const char* path, struct fuse_file_info* fi) {
    if (path[0] != '/' || strcmp(path + 1, FileName) != 0) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;
    return 0;
}

static int fd_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    (void)fi;
    if (offset >= g_size) return 0;
    if ((off_t)size > g_size - offset) size = (size_t)(g_size - offset);
    const uint64_t first = (uint64_t)offset / 512, end = ((uint64_t)offset + size + 511) / 512;
    if (touches_bad(first, end)) {
        pthread_mutex_lock(&g_logLock);
        fprintf(g_log, "%" PRIu64 " %zu\n", (uint64_t)offset, size);
        fflush(g_log);
        pthread_mutex_unlock(&g_logLock);
        const struct timespec delay = {g_delayMs / 1000, (long)(g_delayMs % 1000) * 1000000L};
        nanosleep(&delay, NULL);
        return -EIO;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(g_fd, buf + done, size - done, offset + (off_t)done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        done += (size_t)n;
    }
    return (int)done;
}

static const struct fuse_operations Operations = {
    .getattr = fd_getattr,
    .readdir = fd_readdir,
    .open = fd_open,
    .read = fd_read,
};

static int load_bad(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    size_t capacity = 0;
    uint64_t first, count;
    while (fscanf(f, "%" SCNu64 " %" SCNu64, &first, &count) == 2) {
        if (count == 0) continue;
        if (g_badCount == capacity) {
            capacity = capacity ? capacity * 2 : 64;
            struct range* grown = realloc(g_bad, capacity * sizeof *g_bad);
            if (!grown) {
                fclose(f);
                return -1;
            }
            g_bad = grown;
        }
        g_bad[g_badCount].first = first;
        g_bad[g_badCount].end = first + count;
        ++g_badCount;
    }
    fclose(f);
    if (g_badCount) qsort(g_bad, g_badCount, sizeof *g_bad, by_first);
    // Overlapping or touching ranges become one, so the search above stays right.
    size_t out = 0;
    for (size_t i = 0; i < g_badCount; ++i) {
        if (out && g_bad[i].first <= g_bad[out - 1].end) {
            if (g_bad[i].end > g_bad[out - 1].end) g_bad[out - 1].end = g_bad[i].end;
        } else {
            g_bad[out++] = g_bad[i];
        }
    }
    g_badCount = out;
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: %s IMAGE BADLIST DELAY_MS LOG MOUNTPOINT [fuse options]\n", argv[0]);
        return 2;
    }
    g_fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (g_fd < 0 || fstat(g_fd, &st) != 0) {
        perror(argv[1]);
        return 1;
    }
    g_size = st.st_size;
    if (load_bad(argv[2]) != 0) {
        perror(argv[2]);
        return 1;
    }
    g_delayMs = (unsigned)strtoul(argv[3], NULL, 10);
    g_log = fopen(argv[4], "w");
    if (!g_log) {
        perror(argv[4]);
        return 1;
    }
    // The mount point and whatever fuse options follow; in the foreground, one thread, as a card
    // answers one request at a time.
    char* args[64];
    int n = 0;
    args[n++] = argv[0];
    args[n++] = "-f";
    args[n++] = "-s";
    args[n++] = "-o";
    args[n++] = "ro,default_permissions";
    for (int i = 5; i < argc && n < 63; ++i) args[n++] = argv[i];
    args[n] = NULL;
    return fuse_main(n, args, &Operations, NULL);
}
