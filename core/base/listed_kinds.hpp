#pragma once
// Compares a hand-written list of kinds with a std::variant's alternatives:
// static_assert(std::is_same_v<ListedKinds<A, B, void>, VariantKinds<V>>).
// The trailing void lets a macro list end every entry with a comma.

#include <variant>

namespace orvane {

template <class... Kinds>
struct ListedKinds {};

namespace detail {
template <class Variant>
struct VariantKindsOf;
template <class... Kinds>
struct VariantKindsOf<std::variant<Kinds...>> {
  using type = ListedKinds<Kinds..., void>;
};
}  // namespace detail

template <class Variant>
using VariantKinds = typename detail::VariantKindsOf<Variant>::type;

}  // namespace orvane
