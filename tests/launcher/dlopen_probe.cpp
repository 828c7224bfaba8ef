// Opens one shared library the way the launcher does and says whether it loaded.
// Run as a child so each try gets its own dynamic-loader environment.

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* handle = ::dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        std::printf("failed: %s\n", ::dlerror());
        return 1;
    }
    std::printf("loaded\n");
    ::dlclose(handle);
    return 0;
}
