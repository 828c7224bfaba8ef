/*
 * Expands the union and record reader macros for `ValueSource<false>`, and nothing else.
 */
#include "metadata_json.hpp"

FS_SCAN_MODELS_METADATA_READERS(common::json::detail::ValueSource<false>)

#define FS_SCAN_MODELS_READ_HERE(T) FS_SCAN_MODELS_READ_ON(common::json::detail::ValueSource<false>, T)
FS_SCAN_MODELS_RECORDS(FS_SCAN_MODELS_READ_HERE)
