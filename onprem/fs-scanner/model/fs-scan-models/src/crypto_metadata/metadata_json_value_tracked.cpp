#include "metadata_json.hpp"

FS_SCAN_MODELS_METADATA_READERS(common::json::detail::ValueSource<true>)
