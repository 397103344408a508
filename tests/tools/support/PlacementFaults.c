// Loaded into "Vistrel Importer" by LD_PRELOAD in its tests: takes away, as VISTREL_TEST_FAULTS
// asks (words separated by commas), what the pair writer uses where it can, and places a signal at
// a chosen moment of the write, so that those paths and moments are reached every run.
//
//   no-tmpfile            open with O_TMPFILE fails with EOPNOTSUPP (a file system without unnamed files)
//   no-proc               /proc/self/fd is absent: access fails, linkat through /proc fails
//   no-proc-link          linkat through /proc fails with ENOENT, though /proc/self/fd is there
//   no-exchange           renameat2 with RENAME_EXCHANGE fails with EINVAL
//   no-link               link fails with EPERM (a file system without hard links)
//   term-between          SIGTERM to the process as soon as the first file is placed under its name
//   kill-between          SIGKILL likewise
//   term-after-temporary  SIGTERM as soon as a hidden temporary file is made
//   clock-ahead           the real-time clock runs a day ahead
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int fault(const char *word)
{
    const char *faults = getenv("VISTREL_TEST_FAULTS");
    const size_t length = strlen(word);
    for (const char *at = faults; at && (at = strstr(at, word)) != NULL; at += length) {
        if ((at == faults || at[-1] == ',') && (at[length] == '\0' || at[length] == ','))
            return 1;
    }
    return 0;
}

// Whether `path` ends in a hidden temporary's name (".vistrel-...").
static int hidden(const char *path)
{
    const char *slash = strrchr(path, '/');
    return strncmp(slash ? slash + 1 : path, ".vistrel-", 9) == 0;
}

// After a file was placed under `target`: the signal asked for, once.
static void placed(const char *target)
{
    static int signalled;
    if (hidden(target) || signalled)
        return;
    signalled = 1;
    if (fault("term-between"))
        kill(getpid(), SIGTERM);
    if (fault("kill-between"))
        kill(getpid(), SIGKILL);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int openWith(int (*next)(const char *, int, ...), const char *path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE && fault("no-tmpfile")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = next(path, flags, mode);
    if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && hidden(path) && fault("term-after-temporary"))
        kill(getpid(), SIGTERM);
    return fd;
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    va_end(args);
    return openWith(NEXT(open), path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    va_end(args);
    return openWith(NEXT(open64), path, flags, mode);
}

int access(const char *path, int how)
{
    if (fault("no-proc") && strncmp(path, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    return NEXT(access)(path, how);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    if ((fault("no-proc") || fault("no-proc-link")) && strncmp(from, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    const int r = NEXT(linkat)(fromDir, from, toDir, to, flags);
    if (r == 0)
        placed(to);
    return r;
}

int link(const char *from, const char *to)
{
    if (fault("no-link")) {
        errno = EPERM;
        return -1;
    }
    return NEXT(link)(from, to);
}

int rename(const char *from, const char *to)
{
    const int r = NEXT(rename)(from, to);
    if (r == 0)
        placed(to);
    return r;
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    if ((flags & RENAME_EXCHANGE) && fault("no-exchange")) {
        errno = EINVAL;
        return -1;
    }
    const int r = NEXT(renameat2)(fromDir, from, toDir, to, flags);
    if (r == 0)
        placed(to);
    return r;
}

int clock_gettime(clockid_t clock, struct timespec *ts)
{
    const int r = NEXT(clock_gettime)(clock, ts);
    if (r == 0 && clock == CLOCK_REALTIME && fault("clock-ahead"))
        ts->tv_sec += 24 * 60 * 60;
    return r;
}
