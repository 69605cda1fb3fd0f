#pragma once
// Standard base64 (RFC 4648 section 4: "A-Z", "a-z", "0-9", "+", "/", with
// "=" padding and no line breaks): what photo bytes, thumbnails and blob
// chunks cross the IPC boundary as.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace orvane::blobs {

std::string to_base64(std::span<const std::uint8_t> bytes);
std::string to_base64(std::string_view bytes);

// Decodes canonical base64 only: padding required, no white space inside,
// the unused low bits of the last character zero. Fails with the decoder's
// text ("invalid length", "invalid character at offset 12", "invalid
// padding", "non-canonical trailing bits").
Result<std::vector<std::uint8_t>> from_base64(std::string_view text);

}  // namespace orvane::blobs
