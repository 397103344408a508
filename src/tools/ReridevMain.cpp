// Entry point of Vistrel Reridev.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "Vistrel Reridev: this program is not available in this build yet.\n");
    return 1;
}
