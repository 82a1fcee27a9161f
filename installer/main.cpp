#include <cstdio>

int main() {
    std::printf("Kestrelmount Setup\n");
    return 0;
}
