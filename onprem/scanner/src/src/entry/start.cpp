#include <cstddef>

extern "C" __attribute__((visibility("default"))) void* start(const char* /*config_path*/) { return nullptr; }
