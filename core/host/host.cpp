#include "core/host/host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace orvane::host {
namespace {

std::string_view trim_spaces(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// One plain path component: a name inside a folder, never a way out of it.
bool plain_component(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Copies `source` to a fresh file in `dir`, then renames it to `dest`.
Result<void> copy_into_place(const std::filesystem::path& source, const std::filesystem::path& dir,
                             const std::filesystem::path& dest) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno_text(errno));
  std::string tmpl = (dir / ".gallery-copy-XXXXXX").string();
  int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return fail(errno_text(err));
  }
  auto cleanup = [&](int err) {
    ::close(in);
    ::close(out);
    ::unlink(tmpl.c_str());
    return fail(errno_text(err));
  };
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup(errno);
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return cleanup(errno);
      }
      off += w;
    }
  }
  // The gallery file is for the user to open, not private like mkostemp's.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(out, 0666 & ~mask);
  ::close(in);
  if (::close(out) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(errno_text(err));
  }
  if (::rename(tmpl.c_str(), dest.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(errno_text(err));
  }
  return {};
}

}  // namespace

Result<std::string> PathPlatformMedia::save_image_to_gallery(const std::filesystem::path& source,
                                                             std::string_view file_name, std::string_view /*mime_type*/,
                                                             std::string_view album) {
  auto pictures = paths_->picture_dir();
  if (!pictures) return fail(pictures.error());
  bool has_album = !trim_spaces(album).empty();
  if (has_album && !plain_component(album)) {
    return fail("invalid album name: it must be a single folder name");
  }
  if (!plain_component(file_name)) return fail("invalid file name: it must be a single file name");
  std::filesystem::path dir = has_album ? *pictures / std::string(album) : *pictures;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("create gallery dir: " + ec.message());
  std::filesystem::path dest = dir / std::string(file_name);
  if (auto r = copy_into_place(source, dir, dest); !r) return fail("copy to gallery: " + r.error().message);
  return lossy_utf8(dest.native());
}

Result<void> create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(errno_text(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, min = 0x10000;
    }
    bool ok = len > 0 && i + len <= n;
    std::uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skip the lead byte and any continuation bytes that belong to it.
      ++i;
      while (i < n && (p[i] & 0xC0) == 0x80 && len > 1) {
        ++i;
        --len;
      }
    }
  }
  return out;
}

}  // namespace orvane::host
