#pragma once

namespace tarvesta_scanner {

// The whole launcher; returns the process's exit status.
int main(int argc, const char* const* argv);

}  // namespace tarvesta_scanner
