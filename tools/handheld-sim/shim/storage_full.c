/* Preloaded into the handheld's shell while its storage is full: every write of data into a regular
 * file under /storage or /data fails with ENOSPC, as on a full partition. Reading, listing, creating
 * empty files and deleting still work. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <stdarg.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* Returns 1 for a regular file whose open path lies under the two folders, found through its
   /proc/self/fd link. Pipes, sockets and terminals give 0, and so does a failed lookup, so the
   real call runs and reports its own error. */
static int on_full_storage(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return 0;
    /* readlink adds no terminator; the buffer size passed above leaves one byte for it. */
    target[length] = '\0';
    return strncmp(target, "/storage/", 9) == 0 || strncmp(target, "/data/", 6) == 0;
}

/* RTLD_NEXT finds the definition after this library's, so a wrapper reaches the real function
   instead of calling itself. */
#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
/* Returns from the wrapper that uses it. A count of 0 passes through, and do/while makes the macro
   one statement, so it can follow an if without braces. */
#define REFUSE(fd, count) \
    do { \
        if ((count) > 0 && on_full_storage(fd)) { \
            errno = ENOSPC; \
            return -1; \
        } \
    } while (0)

ssize_t write(int fd, const void* buffer, size_t count) {
    REFUSE(fd, count);
    return NEXT(write)(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    REFUSE(fd, count);
    return NEXT(pwrite)(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    REFUSE(fd, count);
    return NEXT(pwrite64)(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
    size_t total = 0;
    /* Sums the pieces, so a vector holding only empty ones is let through like a zero-length
       write. */
    for (int i = 0; i < count; ++i) total += vector[i].iov_len;
    REFUSE(fd, total);
    return NEXT(writev)(fd, vector, count);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
    REFUSE(out, count);
    return NEXT(sendfile)(out, in, offset, count);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) {
    REFUSE(out, count);
    return NEXT(sendfile64)(out, in, offset, count);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned int flags) {
    REFUSE(out, count);
    return NEXT(copy_file_range)(in, inOffset, out, outOffset, count, flags);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    REFUSE(fd, (size_t)length);
    return NEXT(fallocate)(fd, mode, offset, length);
}

/* toybox copies files with copy_file_range through syscall(2). */
long syscall(long number, ...) {
    va_list list;
    va_start(list, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(list, long);
    va_end(list);
    /* Indexes follow each call's argument order: copy_file_range has its output descriptor third
       and its length fifth. */
    if (number == SYS_copy_file_range) REFUSE((int)a[2], (size_t)a[4]);
    if (number == SYS_sendfile) REFUSE((int)a[0], (size_t)a[3]);
    if (number == SYS_write || number == SYS_pwrite64) REFUSE((int)a[0], (size_t)a[2]);
    return NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
