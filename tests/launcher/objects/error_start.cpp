// A build whose `start` fails. Its lifecycle lines on stderr show the order in
// which the launcher releases the error and unloads the library.

#include <unistd.h>

#include <cstring>

#include "qnlscnr/entry/abi.h"

namespace {

constexpr char message[] = "Scanner start-up failed";

void say(const char* text) { [[maybe_unused]] auto n = ::write(2, text, std::strlen(text)); }

QnlErrorText display(const QnlError*) { return QnlErrorText{message, sizeof message - 1}; }

void release(QnlError* self) {
    say("released\n");
    delete self;
}

[[gnu::destructor]] void on_unload() { say("unloaded\n"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) QnlError* start(const char*) {
    return new QnlError{&display, &release};
}
