// What the API's policy reader accepts is written, reads back equal, and the
// platform's reader takes the written text, unless an FPE applicability key
// is no decimal index (the platform keys those maps by index).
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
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
