#include "libraries/tcp/httpd/h_asis.h"

#include "libraries/tcp/httpd/misc.h"
#include "libraries/tcp/httpd/protocol.h"
#include "libraries/tcp/httpd/server.h"
#include "libraries/tcp/httpd/sstring.h"
#include "libraries/tcp/httpd/table.h"
#include "libraries/tcp/os/libzqos.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// No backslash and no ".." between the slashes.
bool safe_segments(const char* text) {
    if (std::strchr(text, '\\')) return false;
    for (const char* p = text; *p;) {
        size_t n = std::strcspn(p, "/");
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        p += n;
        if (*p) ++p;
    }
    return true;
}

bool under_root(const char* path, const char* root) {
    size_t n = std::strlen(root);
    if (n > 0 && root[n - 1] == '/') return std::strncmp(path, root, n) == 0;
    return std::strncmp(path, root, n) == 0 && path[n] == '/';
}

// Where the open descriptor's file really is, every link resolved.
bool descriptor_under_root(int fd, const char* root) {
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return under_root(path, root);
}

// A file that exists under the root but may not be read is still a file:
// the handler logs the refusal and closes the connection.
int unreadable_file(Request* r, const char* root) {
    char* real = realpath(r->PathXlated, nullptr);
    struct stat status;
    bool file = real && under_root(real, root) && lstat(r->PathXlated, &status) == 0 &&
                S_ISREG(status.st_mode);
    std::free(real);
    if (!file) return 0;
    r->fileStatus = status;
    return 1;
}

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens the path beneath the root's directory (held open as rootDirectory,
// or opened here when it is not), so that no link and no component of it
// leads out of the root: the descriptor, or -1 with errno (ENOSYS where
// the system cannot open so).
int open_beneath(const char* path, const char* root, int rootDirectory) {
    size_t n = std::strlen(root);
    // The joined path must go on from the root itself, not from a name that
    // only begins like it.
    if (std::strncmp(path, root, n) != 0 || (n > 0 && root[n - 1] != '/' && path[n] != '/')) {
        errno = EXDEV;
        return -1;
    }
    const char* relative = path + n;
    while (*relative == '/') ++relative;
    if (!*relative) {
        errno = EISDIR;
        return -1;
    }
    int directory =
        rootDirectory >= 0 ? rootDirectory : open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return -1;
    open_how how{};
    how.flags = kOpenFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = int(syscall(SYS_openat2, directory, relative, &how, sizeof how));
    if (directory != rootDirectory) {
        int error = errno;
        close(directory);
        errno = error;
    }
    return fd;
}

int open_checked(Request* r, const char* root, const char* realRoot, int rootDirectory) {
    int fd = open_beneath(r->PathXlated, root, rootDirectory);
    bool beneath = fd >= 0;
    // Where the system cannot open beneath a directory, or the path goes
    // through a link that names an absolute path (which may still lie inside
    // the root), the file is opened plainly and its descriptor checked.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == EXDEV)) {
        fd = open(r->PathXlated, kOpenFlags);
    }
    if (fd < 0) return errno == EACCES ? unreadable_file(r, realRoot) : 0;
    if (fstat(fd, &r->fileStatus) == 0 && S_ISREG(r->fileStatus.st_mode) &&
        (beneath || descriptor_under_root(fd, realRoot))) {
        r->fileDescriptor = fd;
        return 1;
    }
    std::memset(&r->fileStatus, 0, sizeof r->fileStatus);
    close(fd);
    return 0;
}

}  // namespace

int OpenMappedFile(Request* r) {
    if (!r->PathInfo || !r->filename) return 0;
    Server* s = r->server;
    // The map's directory and the root are used under the read lock, which
    // keeps them from being replaced while the file is opened.
    ZQOS_RWLockRead(s->lock);
    const char* directory = Table_Get(s->UrlMap, r->PathInfo);
    const char* root = s->DocRoot ? s->DocRoot : "";
    const char* realRoot = s->DocRootReal;
    int result = 0;
    char path[HTTP_PathSize];
    if (directory && realRoot && safe_segments(directory) && safe_segments(r->filename)) {
        int n = std::snprintf(path, sizeof path, "%s%s/%s", root, directory, r->filename);
        if (n > 0 && n < int(sizeof path)) {
            std::free(r->PathXlated);
            r->PathXlated = ZQUTL_strdup(path);
            if (r->PathXlated) {
                NormalizePath(r->PathXlated);
                result = open_checked(r, root, realRoot, s->rootDirectory);
            }
        }
    }
    ZQOS_RWLockUnlock(s->lock);
    return result;
}

int FindContentType(Request* r) {
    if (!r->filename) return -1;
    std::free(r->contentType);
    r->contentType = nullptr;
    if (S_ISDIR(r->fileStatus.st_mode)) {
        r->contentType = ZQUTL_strdup("httpd/unix-directory");
        return r->contentType ? 0 : -1;
    }
    const char* dot = std::strrchr(r->filename, '.');
    if (dot) r->contentType = Server_FindMimeType(r->server, dot + 1);
    return r->contentType ? 0 : -1;
}

int AsIs_Handler(Request* r) {
    if (r->methodNumber != HTTP_MethodGet) return -1;
    if (!S_ISREG(r->fileStatus.st_mode)) {
        log_reason("File does not exist", r->PathXlated, r);
        return 404;
    }
    if (r->fileDescriptor < 0) {
        log_reason("file permissions deny server access", r->PathXlated, r);
        return 403;
    }
    if (r->headerOnly)
        send_http_header(r);
    else
        send_http_header_and_file(r->fileDescriptor, r);
    close(r->fileDescriptor);
    r->fileDescriptor = -1;
    return 0;
}
