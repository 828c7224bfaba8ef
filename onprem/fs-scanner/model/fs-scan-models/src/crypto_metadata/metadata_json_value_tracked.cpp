/*
 * Expands the union and record reader macros for `ValueSource<true>`, and nothing else.
 */
#include "metadata_json.hpp"

FS_SCAN_MODELS_METADATA_READERS(common::json::detail::ValueSource<true>)

#define FS_SCAN_MODELS_READ_HERE(T) FS_SCAN_MODELS_READ_ON(common::json::detail::ValueSource<true>, T)
FS_SCAN_MODELS_RECORDS(FS_SCAN_MODELS_READ_HERE)
