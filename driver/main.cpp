// Entry point of the quintrel program.
#include <cstdio>

int main(int, char**) {
    std::fputs("quintrel: not built yet\n", stderr);
    return 1;
}
