#pragma once
// The kind index of a command or query type: its position in CommandVariant
// or QueryVariant, which is what Command::kind() and Query::kind() answer.
// Engines compare against it in handles() and answers().

#include <cstddef>

#include "core/dto/command.hpp"
#include "core/dto/variant_index.hpp"

namespace orvane {

template <class T>
inline constexpr std::size_t command_kind_of = detail::VariantIndexOf<T, CommandVariant>::value;

}  // namespace orvane
