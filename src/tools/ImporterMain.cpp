// Entry point of Vistrel Importer.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "Vistrel Importer: this program is not available in this build yet.\n");
    return 1;
}
