#pragma once
// The one renderer of log records: every appender writes what this produces.

#include <chrono>
#include <string>

#include "common/logging/log.hpp"

namespace common::logging {

// Appends "%Y-%m-%d %H:%M:%S%.3f" in UTC, milliseconds truncated.
void append_timestamp(std::string& out, std::chrono::system_clock::time_point t);

// Appends the record's line without the line ending: for a JSON record one
// compact object with "timestamp", "level", "message" and the fields, keys in
// ascending byte order, a later key replacing an earlier equal one; for a
// plain record its text.
void render(std::string& out, const Record& record, std::chrono::system_clock::time_point t);

}  // namespace common::logging
