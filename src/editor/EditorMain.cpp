// Entry point of Vistrel Editor.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "Vistrel Editor: this program is not available in this build yet.\n");
    return 1;
}
