#pragma once
// The start task behind the library's entry `start`.

#include <string_view>

#include "common/utils/result.hpp"

namespace qnlscnr::lib {

// `config_path` is the text exactly as `start` received it, already checked
// to be UTF-8. Runs the scanner to its end; the error is what `start` returns.
common::Result<void> run_start(std::string_view config_path);

}  // namespace qnlscnr::lib
