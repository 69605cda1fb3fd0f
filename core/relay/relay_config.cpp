#include "core/relay/relay_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/host/host.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "core/relay/relay_url.hpp"

namespace orvane::relay {

namespace {

struct RelayConfigFile {
  std::string relay_url;
};

constexpr json::FieldSpec kFields[] = {json::field<&RelayConfigFile::relay_url, json::read_text>("relayUrl")};
constexpr json::StructShape kShape{kFields, "struct RelayConfigFile"};

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::filesystem::path relay_config_path(const std::filesystem::path& app_data_dir) {
  return app_data_dir / std::string(kRelayConfigFileName);
}

std::optional<std::string> load_last_relay_url(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto value = json::parse_buffered(text);
  if (!value) return std::nullopt;
  auto file = json::read_record<RelayConfigFile>(kShape, std::move(*value));
  if (!file) return std::nullopt;
  const std::string_view url = trim_space(file->relay_url);
  if (url.empty() || !is_acceptable_relay_ws_url(url)) return std::nullopt;
  return std::string(url);
}

Result<void> save_last_relay_url(const std::filesystem::path& path, std::string_view url) {
  if (path.has_parent_path()) {
    if (auto made = host::create_private_directories(path.parent_path()); !made) return made;
  }
  std::string text = "{\n  \"relayUrl\": ";
  json::append_string(text, url);
  text.append("\n}");
  const std::string tmp = path.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(errno_text(err));
    }
    off += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  }
  return {};
}

Result<void> delete_relay_config(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(errno_text(errno));
}

}  // namespace orvane::relay
