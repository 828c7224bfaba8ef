#pragma once
// The configuration's unions (credentials, image sources, connection kinds):
// a class that holds exactly one of its alternatives. `Kinds` declares the
// alternatives as nested types, so that they are named `Holder::Alternative`,
// and `Variant` over them:
//
//   struct CodeRepoCredentialKinds {
//       struct Basic { ConfigValue username; ConfigValue password; ... };
//       using Variant = std::variant<Basic>;
//   };
//   class CodeRepoCredential : public OneOf<CodeRepoCredential, CodeRepoCredentialKinds> {
//   public:
//       using OneOf::OneOf;
//   };

#include <utility>
#include <variant>

namespace qnlscnr::config {

template <class Self, class Kinds>
class OneOf : public Kinds {
public:
    using Variant = typename Kinds::Variant;

    // The first alternative, value-initialised.
    OneOf() = default;
    OneOf(Variant v) : v_(std::move(v)) {}

    const Variant& get() const { return v_; }
    Variant& get() { return v_; }
    // The alternative A when it is the one held, else null.
    template <class A>
    const A* get_if() const {
        return std::get_if<A>(&v_);
    }
    Self clone() const { return static_cast<const Self&>(*this); }
    // Same alternative with equal members (setting values compare by source,
    // never by resolved text).
    friend bool operator==(const OneOf& a, const OneOf& b) { return a.v_ == b.v_; }

private:
    Variant v_;
};

}  // namespace qnlscnr::config
