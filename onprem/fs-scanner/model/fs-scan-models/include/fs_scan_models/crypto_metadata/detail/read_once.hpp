#pragma once
// The records below the found-object and network unions, and the scanned
// objects that hold them, are read by the framework's generic walker; compiled
// wherever a record is read, the walkers of every record below it took
// minutes in each test and tool that reads one. Each record is compiled once
// per value source instead, beside the unions' readers (metadata_json_*.cpp):
// every header that describes records lists them,
// FS_SCAN_MODELS_<HEADER>_RECORDS(X), and declares them with
// FS_SCAN_MODELS_READ_ONCE, so that its includers call those. A record left
// off a list is still read correctly, only compiled where it is used.

#include "fs_scan_models/crypto_metadata/detail/json_sources.hpp"

namespace common::json {
template <class Src, class T>
bool read_value(Src& src, T& out);
}  // namespace common::json

#define FS_SCAN_MODELS_READ_ONCE(T)                                                                    \
    extern template bool common::json::read_value(common::json::detail::TextSource<false>&, T&);       \
    extern template bool common::json::read_value(common::json::detail::TextSource<true>&, T&);        \
    extern template bool common::json::read_value(common::json::detail::ValueSource<false>&, T&);      \
    extern template bool common::json::read_value(common::json::detail::ValueSource<true>&, T&);

// Defines the reader of T for one value source (metadata_json_*.cpp).
#define FS_SCAN_MODELS_READ_ON(Source, T) template bool common::json::read_value(Source&, T&);
