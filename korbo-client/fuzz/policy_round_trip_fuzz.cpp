// What the API's policy reader accepts is written, reads back equal, and the
// platform's reader takes the written text, unless an FPE applicability key
// is no decimal index (the platform keys those maps by index). Both readers
// give the same on every input whether their unions are read from the text
// as they stand or buffered first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "korbo/api_model/generated/crypto_policy.hpp"
#include "model_types/public_/cryptographic_policy.hpp"

namespace {

namespace gen = korbo::api_model::generated;
namespace pt = model_types::public_;

bool index_keys_only(const gen::FpeConstraintsApplicability& a) {
    const auto* map = std::get_if<gen::FpeConstraintsApplicability::Map>(&a);
    if (!map) return true;
    for (const auto& [key, value] : *map)
        if (!pt::parse_subpart_index(key) || !index_keys_only(value)) return false;
    return true;
}

bool index_keys_only(const std::optional<gen::FpeConstraints>& c) {
    return !c || !c->applies_to || index_keys_only(*c->applies_to);
}

bool index_keys_only(const gen::FpeDataPart& part) {
    if (const auto* e = std::get_if<gen::FpeEncryptedPart>(&part)) return index_keys_only(e->constraints);
    const auto* compound = std::get_if<gen::FpeCompoundPart>(&part);
    if (!compound) return true;
    return std::visit(
        [](const auto& form) {
            if (!index_keys_only(form.constraints)) return false;
            if constexpr (requires { form.parts; }) {
                for (const auto& p : form.parts)
                    if (!index_keys_only(p)) return false;
                return true;
            } else {
                return index_keys_only(*form.multiple);
            }
        },
        static_cast<const std::variant<gen::FpeOrPart, gen::FpeConcatPart, gen::FpeMultiplePart>&>(*compound));
}

bool index_keys_only(const gen::CryptographicPolicy& p) {
    if (!p.aes || !p.aes->fpe) return true;
    const auto* advanced = std::get_if<gen::FpeOptionsAdvanced>(&*p.aes->fpe);
    return !advanced || index_keys_only(advanced->format);
}

// A policy read with its unions read from the text as they stand, or with
// every union buffered first: the policy written back, or the failure.
template <class Policy, class Write>
std::string outcome(std::string_view text, bool in_place, Write&& write) {
    common::json::detail::TextSource<false> src(text, common::json::FloatStyle::plain);
    src.read_unions_in_place(in_place);
    Policy policy{};
    if (common::json::read_value(src, policy)) {
        if (src.peek_ws() == -1) {
            std::string out;
            write(out, policy);
            return "ok " + out;
        }
        src.fail_peek(common::json::msg::trailing_characters);
    }
    const auto& e = src.sink().err;
    return "error " + e.text() + " " + std::to_string(e.line) + ":" + std::to_string(e.column);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto write_api = [](std::string& out, const gen::CryptographicPolicy& p) { gen::write_cryptographic_policy(out, p); };
    auto write_platform = [](std::string& out, const pt::CryptographicPolicy& p) {
        pt::write_cryptographic_policy(out, p, "$type", "kvx_account_cryptographic_policy");
    };
    if (outcome<gen::CryptographicPolicy>(input, true, write_api) !=
        outcome<gen::CryptographicPolicy>(input, false, write_api))
        std::abort();
    if (outcome<pt::CryptographicPolicy>(input, true, write_platform) !=
        outcome<pt::CryptographicPolicy>(input, false, write_platform))
        std::abort();
    const auto api = gen::read_cryptographic_policy(input);
    if (!api) return 0;
    std::string written;
    gen::write_cryptographic_policy(written, *api);
    const auto again = gen::read_cryptographic_policy(written);
    if (!again || !(*again == *api)) std::abort();
    const auto platform = pt::read_cryptographic_policy(written);
    if (!platform) {
        if (index_keys_only(*api)) std::abort();
        return 0;
    }
    std::string tagged;
    pt::write_cryptographic_policy(tagged, *platform, "$type", "kvx_account_cryptographic_policy");
    if (!pt::read_cryptographic_policy(tagged)) std::abort();
    return 0;
}
