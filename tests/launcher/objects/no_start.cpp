// A shared library that loads but has no `start`.

#include <unistd.h>

#include <cstring>

namespace {

[[gnu::destructor]] void on_unload() {
    constexpr char text[] = "unloaded\n";
    [[maybe_unused]] auto n = ::write(2, text, sizeof text - 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int begin(const char*) { return 0; }
