#pragma once
// Explicit instantiation of a record Codec's reader for every reading route:
// plain and tracked text, buffered values with and without paths. A record
// whose walker is large is instantiated in one .cpp this way.

#include <string>

#include "common/json/detail/text_source.hpp"
#include "common/json/detail/value_source.hpp"

#define KORBO_MODEL_READING_ROUTES(Type)                                                                      \
    template bool common::json::Codec<Type>::read(common::json::detail::TextSource<false>&, Type&);           \
    template bool common::json::Codec<Type>::read(common::json::detail::TextSource<true>&, Type&);            \
    template bool common::json::Codec<Type>::read(common::json::detail::ValueSource<false>&, Type&);          \
    template bool common::json::Codec<Type>::read(common::json::detail::ValueSource<true>&, Type&)

namespace korbo::api_model::detail {

// A Codec's read and write by the record description `m` (not a json_meta:
// the codec is the one way in).
template <class Src, class T, class R>
bool read_described(Src& src, T& out, const R& m) {
    const common::json::detail::RecordTexts texts{m.name, m.variant, m.read_size(m.fields)};
    return common::json::detail::read_record(src, out, m, texts, false);
}

template <class T, class R>
void write_described(std::string& out, const T& v, const R& m) {
    out.push_back('{');
    bool first = true;
    common::json::detail::write_record_members(out, v, m, first);
    out.push_back('}');
}

}  // namespace korbo::api_model::detail
