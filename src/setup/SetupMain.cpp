// Entry point of Vistrel Setup Assistant.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "Vistrel Setup Assistant: this program is not available in this build yet.\n");
    return 1;
}
