#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    std::fprintf(stderr, "%s: usage: %s url\n", argv[0], argv[0]);
    return 1;
}
