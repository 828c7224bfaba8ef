/*
 * Boxes a common::Error behind a pair of function pointers, so that a failure can leave the
 * library as a plain QnlError pointer. The holder reads the text through one function and gives
 * the object up through the other, once. When no box can be allocated, a static object stands in
 * whose release does nothing, so both kinds are handled alike.
 */
#include "qnlscnr/entry/error.hpp"

#include <new>
#include <utility>

namespace qnlscnr::entry {
namespace {

QnlErrorText display_error(const QnlError* self);
void release_error(QnlError* self);

// The C view comes first so the launcher can hold a plain QnlError*.
struct BoundaryError final : QnlError {
    explicit BoundaryError(common::Error e) : QnlError{&display_error, &release_error}, error(std::move(e)) {}
    common::Error error;
};

QnlErrorText display_error(const QnlError* self) {
    // The returned text points into the boxed message and is valid only until the release.
    const std::string& message = static_cast<const BoundaryError*>(self)->error.message();
    return QnlErrorText{message.data(), message.size()};
}

void release_error(QnlError* self) { delete static_cast<BoundaryError*>(self); }

constexpr char kOutOfMemory[] = "out of memory";

// The array size counts the closing zero: 14 bytes, 13 of them text.
QnlErrorText display_out_of_memory(const QnlError*) { return QnlErrorText{kOutOfMemory, sizeof kOutOfMemory - 1}; }
void release_nothing(QnlError*) {}

QnlError out_of_memory_error{&display_out_of_memory, &release_nothing};

}  // namespace

QnlError* into_boundary_error(common::Error error) noexcept {
    // common::Error moves without allocating, so only the box itself can fail.
    auto* boxed = new (std::nothrow) BoundaryError(std::move(error));
    if (boxed == nullptr) return &out_of_memory_error;
    return boxed;
}

QnlError* boundary_error_from_text(const char* text) noexcept {
    // Building the message may throw, and an exception leaving a noexcept function would end the
    // process.
    try {
        return into_boundary_error(common::Error(text));
    } catch (...) {
        return &out_of_memory_error;
    }
}

}  // namespace qnlscnr::entry
