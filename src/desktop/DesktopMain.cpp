// Entry point of Vistrel.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "Vistrel: this program is not available in this build yet.\n");
    return 1;
}
