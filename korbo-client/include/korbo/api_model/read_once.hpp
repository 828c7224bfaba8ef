#pragma once
// Each record of the key-management model is read by the framework's generic
// walker, which compiled again, for every record below it, in each
// translation unit that reads one (minutes and gigabytes for an account, a
// group or a security object). Instead, every record's reader is compiled
// once per reading route, in korbo_api_model: each model header lists its
// records, KORBO_<HEADER>_RECORDS(X), and declares them with KORBO_READ_ONCE,
// so that its includers call those readers; korbo-client/CMakeLists.txt
// generates the translation units that define them with KORBO_READ_TEXT and
// KORBO_READ_VALUE. A record left off a list is still read correctly, only
// compiled where it is used.

#include "common/json/detail/text_source.hpp"
#include "common/json/detail/value_source.hpp"
#include "common/json/json.hpp"

#define KORBO_READ_ONCE(T)                                                                                      \
    extern template bool common::json::read_value(common::json::detail::TextSource<false>&,                     \
                                                  ::korbo::api_model::generated::T&);                           \
    extern template bool common::json::read_value(common::json::detail::TextSource<true>&,                      \
                                                  ::korbo::api_model::generated::T&);                           \
    extern template bool common::json::read_value(common::json::detail::ValueSource<false>&,                    \
                                                  ::korbo::api_model::generated::T&);                           \
    extern template bool common::json::read_value(common::json::detail::ValueSource<true>&,                     \
                                                  ::korbo::api_model::generated::T&);

// The plain and tracked text routes.
#define KORBO_READ_TEXT(T)                                                                                      \
    template bool common::json::read_value(common::json::detail::TextSource<false>&,                            \
                                           ::korbo::api_model::generated::T&);                                  \
    template bool common::json::read_value(common::json::detail::TextSource<true>&, ::korbo::api_model::generated::T&);

// The buffered routes, without and with paths.
#define KORBO_READ_VALUE(T)                                                                                     \
    template bool common::json::read_value(common::json::detail::ValueSource<false>&,                           \
                                           ::korbo::api_model::generated::T&);                                  \
    template bool common::json::read_value(common::json::detail::ValueSource<true>&,                            \
                                           ::korbo::api_model::generated::T&);
