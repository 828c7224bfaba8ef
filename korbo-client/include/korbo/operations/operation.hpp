#pragma once
// The contract of one key-management REST call, and the one place where
// query strings and path segments are encoded.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "korbo/api_model/base.hpp"

namespace korbo::operations {

// Query-parameter records add their pairs to the map.
template <class T>
concept UrlEncode = requires(const T& t, ParamMap& params) { t.url_encode(params); };

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (query keys and values,
// path segments), so no value can add, override or reshape a parameter.
std::string percent_encode(std::string_view raw);

// "k1=v1&k2=v2" (pair order unspecified), each key and value encoded; no "?".
std::string encode_params(const ParamMap& params);

// The query string of a record; an absent record gives "".
template <UrlEncode T>
std::string encode(const std::optional<T>& params) {
    ParamMap map;
    if (params) params->url_encode(map);
    return encode_params(map);
}
template <UrlEncode T>
std::string encode(const T& params) {
    ParamMap map;
    params.url_encode(map);
    return encode_params(map);
}

// An operation type: method, path from its parameters, body, output record.
//   struct OperationGetThing {
//     static constexpr std::string_view method = "GET";
//     using PathParams = ...; using QueryParams = ...; using Body = ...; using Output = ...;
//     static std::string path(const PathParams&, const std::optional<QueryParams>&);
//     static std::optional<std::string> to_body(const Body&);  // JSON text, or no body
//   };
template <class Op>
concept Operation = requires(const typename Op::PathParams& p, const std::optional<typename Op::QueryParams>& q,
                             const typename Op::Body& b) {
    { Op::method } -> std::convertible_to<std::string_view>;
    typename Op::Output;
    { Op::path(p, q) } -> std::convertible_to<std::string>;
    { Op::to_body(b) } -> std::convertible_to<std::optional<std::string>>;
};

// Parameters of operations that take none.
struct NoParams {
    void url_encode(ParamMap&) const {}
};
struct NoBody {};

}  // namespace korbo::operations
