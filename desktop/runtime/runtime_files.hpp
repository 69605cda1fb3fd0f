#pragma once
// The small files of the application data directory that belong to no
// store: "install_id.json", the permanent identity of this installation, and
// the name of the event store file.
//
// The install id is read or created once, at start-up, before any store
// opens. A new id is minted only when the file is missing, empty or
// malformed (not UTF-8, not JSON of the expected shape, or an id that is
// blank); a file that exists but cannot be read (permissions, I/O) stops the
// start with "io error: {}" instead of replacing the device's identity. A new
// file is written beside its final name, flushed to disk and renamed into
// place, so it appears whole or not at all.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/host/host.hpp"

namespace orvane::desktop {

// The error of the runtime-file operations.
struct RuntimeError {
  enum class Kind { Io, Json, Path, InvalidInstallIdFile };
  Kind kind = Kind::Io;
  // The system's message (Io), the JSON problem (Json), the path problem
  // (Path: "app_data_dir: " and the host's message).
  std::string detail;

  // "io error: {}", "json error: {}", "path error: {}" or "invalid install
  // id file".
  std::string display() const;
  bool operator==(const RuntimeError&) const = default;
};

template <class T>
using RuntimeResult = std::expected<T, RuntimeError>;

inline constexpr std::string_view kInstallIdFile = "install_id.json";
inline constexpr std::string_view kEventStoreFile = "eventstore.sqlite3";

// The install id stored in `text`, as stored (untrimmed): a JSON object whose
// "installId" is a string (other keys ignored, a repeated key refused), or an
// array of exactly that one string; white space around the value only. Fails
// with Json for any other text and with InvalidInstallIdFile for an id that
// is blank after trimming white space.
RuntimeResult<std::string> read_install_id_text(std::string_view text);

// The file's text: {"installId": id} in the two-space indented form, with no
// line break after the closing brace.
std::string install_id_file_text(std::string_view id);

// Reads the install id of the application data directory, or creates one (a
// version 4 UUID) and stores it. Errors: Path when the host knows no data
// directory, Io when the file cannot be read or the new one not written.
RuntimeResult<std::string> load_or_create_install_id(const host::RuntimePaths& paths);

// "eventstore.sqlite3" in the application data directory; creates nothing.
RuntimeResult<std::filesystem::path> domain_event_store_path(const host::RuntimePaths& paths);

}  // namespace orvane::desktop
