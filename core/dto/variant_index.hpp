#pragma once
// The position of a type among a std::variant's alternatives (their count
// when it is none of them), found without instantiating the variant.

#include <cstddef>
#include <type_traits>
#include <variant>

namespace orvane::detail {

template <class T, class V>
struct VariantIndexOf;
template <class T, class... Ts>
struct VariantIndexOf<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    std::size_t i = 0;
    (void)((std::is_same_v<T, Ts> ? true : (++i, false)) || ...);
    return i;
  }();
};

}  // namespace orvane::detail
