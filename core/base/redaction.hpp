#pragma once
// The one rule for everything that leaves the process as text: traces at
// every level, the device log and its echo on standard error, the sync
// event dump and the sync mailbox report.
//
//  - A secret (a pairing token or code, a contact capability id, an install
//    secret, an S3 key) is shown as a fixed mask with its length:
//    `<redacted 36 bytes>`.
//  - Bulk bytes (photo and blob payloads in base64, thumbnails) are shown as
//    their length alone: `<204800 bytes>`.
//  - A text from outside that a reader could not read (a relay frame, an
//    envelope, a stored event) is never shown, nor any chat or thing text in
//    it: the failure says what could not be read, where and how long it was
//    (parse_failure), and the string values a reader's message quotes are
//    replaced by their length (reader_message).
//
// Where a field is declared, once, so that every rendering follows:
//  - a field of a command or query record: its row in the record table
//    (core/dto/command.cpp, core/dto/query.cpp) uses a secret or bytes row
//    (RS, OS, OLS, OLB, ...). debug_text, trace_command, the query trace and
//    the fuzz checks of both readers take it from there; nothing else needs
//    to change.
//  - a field of a domain event: its line in kHiddenEventFields
//    (core/events/domain_catalog.cpp); the event's diagnostic text (the
//    "domain event" trace, the event dump's summaries) follows.
//  - a trace field: trace::secret(name, value) or trace::bytes(name, value)
//    in place of a plain {name, value}; the mask is applied before any sink
//    sees the event.
//  - a device log line or any other text: built with shown(), or
//    reader_message() for a reader's error about outside input.
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::redact {

// How a value may be shown.
enum class Exposure : std::uint8_t {
  Plain,   // as it stands
  Secret,  // "<redacted N bytes>"
  Bytes,   // "<N bytes>"
};

// A field of a record whose value no rendering shows as it stands.
struct HiddenField {
  std::string_view name;
  Exposure exposure;
  std::string_view value;
};

// Appends `value` as `exposure` allows.
void append_shown(std::string& out, Exposure exposure, std::string_view value);
std::string shown(Exposure exposure, std::string_view value);

inline std::string secret(std::string_view value) { return shown(Exposure::Secret, value); }
inline std::string bytes(std::string_view value) { return shown(Exposure::Bytes, value); }

// A record reader's message about outside input, with the texts it quotes
// from that input replaced by their length: `string "..."` becomes
// `a string of N bytes`, and the name in "unknown variant `x`" and
// "unknown field `x`" becomes "of N bytes" unless it is a short name
// (at most 40 ASCII letters, digits, '_', '-', '.' or ':'), as a tag or a
// key of a newer peer is. The rest (what was expected, the position) stays.
std::string reader_message(std::string_view message);

// A name taken from outside input (an event's "type", a frame's tag): as it
// stands when it is a short name (as reader_message keeps), else
// "<N bytes>".
std::string outside_name(std::string_view name);

// "{what}: {reader_message(message)} ({length} bytes)": a text of `length`
// bytes that could not be read, without the text.
std::string parse_failure(std::string_view what, std::string_view message, std::size_t length);

}  // namespace orvane::redact
