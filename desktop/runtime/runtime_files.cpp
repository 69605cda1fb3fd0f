/*
 * Loads the installation's id from the application data directory, or creates and stores one, and
 * builds the path of the event store. load_or_create_install_id runs the parts in order:
 * read_existing tells a missing file from an unreadable one, read_install_id_text checks the
 * content, and install_id_file_text forms what a new file holds. Failures travel as RuntimeError,
 * whose kind selects the prefix that display puts before the detail.
 */
#include "desktop/runtime/runtime_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/utf8.hpp"
#include "core/base/uuid.hpp"
#include "core/host/atomic_file.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace orvane::desktop {
namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// True for empty text as well, since the loop then finds nothing to object to. Only the six ASCII
// white-space characters count.
bool blank(std::string_view s) {
  for (char c : s) {
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  }
  return true;
}

RuntimeError json_error(std::string detail) { return RuntimeError{RuntimeError::Kind::Json, std::move(detail)}; }

// The whole file, or nullopt when it does not exist; a file that exists but
// cannot be read is an error.
RuntimeResult<std::optional<std::string>> read_existing(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file gives an empty optional. Any other failure must stay an error, or the
    // caller would go on to write a new id over the old one.
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(RuntimeError{RuntimeError::Kind::Io, errno_text(errno)});
  }
  std::string text;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; trying again loses nothing.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(RuntimeError{RuntimeError::Kind::Io, errno_text(err)});
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

}  // namespace

std::string RuntimeError::display() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("io error: {}", detail);
    case Kind::Json:
      return fmt::format("json error: {}", detail);
    case Kind::Path:
      return fmt::format("path error: {}", detail);
    case Kind::InvalidInstallIdFile:
      return "invalid install id file";
  }
  return detail;
}

RuntimeResult<std::string> read_install_id_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected(json_error("stream did not contain valid UTF-8"));
  auto value = json::parse_buffered(text);
  if (!value) return std::unexpected(json_error(value.error().message));
  std::optional<std::string> id;
  if (value->is_object()) {
    for (const json::Member& m : value->as_object()) {
      if (m.key != "installId") continue;
      // Checked before the type, so "installId" given as "a" and then as 5 reports the duplicate,
      // while a single 5 reports the type.
      if (id) return std::unexpected(json_error("duplicate field `installId`"));
      if (!m.value.is_string()) return std::unexpected(json_error("invalid type: expected a string"));
      id = m.value.as_string();
    }
    if (!id) return std::unexpected(json_error("missing field `installId`"));
  } else if (value->is_list()) {
    const auto& list = value->as_list();
    if (list.size() != 1 || !list[0].is_string()) {
      return std::unexpected(json_error("invalid length: expected an array of one string"));
    }
    id = list[0].as_string();
  } else {
    return std::unexpected(json_error("invalid type: expected struct InstallIdFile"));
  }
  // Both accepted shapes meet here, so {"installId":" "} and [" "] fail alike. The id is otherwise
  // returned with its white space kept.
  if (blank(*id)) return std::unexpected(RuntimeError{RuntimeError::Kind::InvalidInstallIdFile, {}});
  return std::move(*id);
}

std::string install_id_file_text(std::string_view id) {
  std::string out = "{\n  \"installId\": ";
  // append_string writes the id as a JSON string, so the quotes are not part of the literals
  // around it.
  json::append_string(out, id);
  out += "\n}";
  return out;
}

RuntimeResult<std::string> load_or_create_install_id(const host::RuntimePaths& paths) {
  auto dir = paths.app_data_dir();
  if (!dir) return std::unexpected(RuntimeError{RuntimeError::Kind::Path, "app_data_dir: " + dir.error().message});
  const std::filesystem::path file = *dir / kInstallIdFile;
  auto existing = read_existing(file);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing) {
    auto id = read_install_id_text(**existing);
    // The error of an unusable file is dropped on purpose of the flow: control falls through to a
    // new id, which then replaces that content.
    if (id) return id;
  }
  std::string id = new_uuid_v4();
  // An empty directory path makes `file` a bare name relative to the working directory, so "." is
  // the directory to create.
  if (auto made = host::create_private_directories(dir->empty() ? "." : *dir); !made) {
    return std::unexpected(RuntimeError{RuntimeError::Kind::Io, made.error().message});
  }
  // The id is returned only once it is stored; otherwise the next start would mint a different
  // one.
  if (auto written = write_file_atomically(file, install_id_file_text(id)); !written) {
    return std::unexpected(RuntimeError{RuntimeError::Kind::Io, written.error().message});
  }
  return id;
}

RuntimeResult<std::filesystem::path> domain_event_store_path(const host::RuntimePaths& paths) {
  auto dir = paths.app_data_dir();
  if (!dir) return std::unexpected(RuntimeError{RuntimeError::Kind::Path, "app_data_dir: " + dir.error().message});
  return *dir / kEventStoreFile;
}

}  // namespace orvane::desktop
