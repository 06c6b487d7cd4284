/* The peer of the relay benchmark: the least a CGI program can do, a fixed
 * answer on standard output. */
#include <unistd.h>

int main(void) {
    static const char answer[] =
        "Content-type: text/plain\r\nStatus: 200 OK\r\n\r\nHello from a fixed answer\n";
    return write(STDOUT_FILENO, answer, sizeof answer - 1) == (ssize_t)(sizeof answer - 1) ? 0 : 1;
}
