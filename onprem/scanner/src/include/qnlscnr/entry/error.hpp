#pragma once
// Turns the library's errors into the C error object handed across `start`.

#include "common/utils/error.hpp"
#include "qnlscnr/entry/abi.h"

namespace qnlscnr::entry {

// Never null and never throws: when memory runs out, a static object with a
// fixed text (whose release does nothing) stands in.
QnlError* into_boundary_error(common::Error error) noexcept;

// For failures that arrive as a plain text (an exception escaping the start task).
QnlError* boundary_error_from_text(const char* text) noexcept;

}  // namespace qnlscnr::entry
