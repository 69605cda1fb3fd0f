#pragma once
// The kind index of a command or query type: its position in CommandVariant
// or QueryVariant, which is what Command::kind() and Query::kind() answer.
// Engines compare against it in handles() and answers().

#include <cstddef>
#include <type_traits>
#include <variant>

#include "core/dto/command.hpp"

namespace orvane {

namespace detail {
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
}  // namespace detail

template <class T>
inline constexpr std::size_t command_kind_of = detail::VariantIndexOf<T, CommandVariant>::value;

}  // namespace orvane
