/* Preloaded (LD_PRELOAD) into a denoise run by the stop-signal tests: raises the signal
 * $SHIM_SIGNAL in the calling thread at one moment of the making of the run's temporary
 * file, the first file it creates whose name ends in ".part". $SHIM_MOMENT says which:
 * "created", as soon as the file exists, or "examined", as soon as its new descriptor is
 * first looked at with fstat (as Python does when it wraps a descriptor in a file
 * object). Once per process. The interpreter runs its handler at its next chance, which
 * is then in the middle of the step that makes the file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int watched = -1; /* the created file's descriptor, while it waits to be examined */
static int fired;

static void fire(void) {
    const char *number = getenv("SHIM_SIGNAL");
    fired = 1;
    watched = -1;
    if (number)
        raise(atoi(number));
}

static void opened(const char *path, int flags, int fd) {
    const char *moment = getenv("SHIM_MOMENT");
    size_t n = path ? strlen(path) : 0;
    if (fired || fd < 0 || !(flags & O_CREAT) || n < 5 || strcmp(path + n - 5, ".part") != 0)
        return;
    if (moment && strcmp(moment, "examined") == 0)
        watched = fd;
    else
        fire();
}

/* The mode that follows `flags` among the arguments, where the call has one. */
#define TAKE_MODE(flags, mode)                                          \
    do {                                                                \
        if (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE) { \
            va_list ap;                                                 \
            va_start(ap, flags);                                        \
            mode = va_arg(ap, int);                                     \
            va_end(ap);                                                 \
        }                                                               \
    } while (0)

#define OPEN(name)                                                      \
    int name(const char *path, int flags, ...) {                        \
        static int (*real)(const char *, int, ...);                     \
        int mode = 0, fd;                                               \
        TAKE_MODE(flags, mode);                                         \
        if (!real)                                                      \
            *(void **)&real = dlsym(RTLD_NEXT, #name);                  \
        fd = real(path, flags, mode);                                   \
        opened(path, flags, fd);                                        \
        return fd;                                                      \
    }

#define OPENAT(name)                                                    \
    int name(int dir, const char *path, int flags, ...) {               \
        static int (*real)(int, const char *, int, ...);                \
        int mode = 0, fd;                                               \
        TAKE_MODE(flags, mode);                                         \
        if (!real)                                                      \
            *(void **)&real = dlsym(RTLD_NEXT, #name);                  \
        fd = real(dir, path, flags, mode);                              \
        opened(path, flags, fd);                                        \
        return fd;                                                      \
    }

#define FSTAT(name, type)                                               \
    int name(int fd, type *st) {                                        \
        static int (*real)(int, type *);                                \
        int result;                                                     \
        if (!real)                                                      \
            *(void **)&real = dlsym(RTLD_NEXT, #name);                  \
        result = real(fd, st);                                          \
        if (!fired && fd == watched)                                    \
            fire();                                                     \
        return result;                                                  \
    }

OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)
FSTAT(fstat, struct stat)
FSTAT(fstat64, struct stat64)
