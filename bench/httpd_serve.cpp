// Serves a document root through the HTTP server engine for the benchmark:
//
//     bench_httpd PORT ROOT MAX-THREADS
//
// ROOT/static is served as "/docs". Commands on standard input: "stats"
// prints the server's thread count, the process's open descriptors and
// resident memory (kB) on one line; "quit" stops the server and ends.
#include "libraries/tcp/httpd/server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

long resident_kb() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int print_stat(void* out, const char* key, const char* value) {
    if (std::strcmp(key, "Version") != 0)
        std::fprintf(static_cast<FILE*>(out), "%s %s ", key, value);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_httpd PORT ROOT MAX-THREADS\n");
        return 2;
    }
    Server* s = Server_New();
    if (!s) return 1;
    Server_AddDefaultMimeTypes(s);
    Server_SetServerInfo(s, "", std::atoi(argv[1]));
    Server_SetDocumentRoot(s, argv[2]);
    Server_AddUrl(s, "/docs", "/static");
    Server_SetOption(s, "Max-Threads", argv[3]);
    if (!Server_Start(s)) return 1;
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "stats", 5) == 0) {
            Server_DoStatInfo(s, print_stat, stdout);
            std::printf("Descriptors %d Resident-kB %ld\n", open_descriptors(), resident_kb());
            std::fflush(stdout);
        } else if (std::strncmp(line, "quit", 4) == 0) {
            break;
        }
    }
    Server_Stop(s, 0);
    Server_Free(s);
    return 0;
}
