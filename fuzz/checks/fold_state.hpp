#pragma once
// The properties any bytes must keep through the reader of the fold's saved
// form, shared by the fuzz target "fold_state" and the replay of its corpus
// in the tests. A damaged form is refused, never trusted. The fuzz build
// reads past wrong checksums, so that its inputs reach the parse behind
// them; the replay in the normal build checks them as the application does.

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/projection/thing_index_checkpoint.hpp"
#include "core/projection/thing_index_fold.hpp"

namespace orvane::fuzz {

namespace fold_state_detail {

inline bool same(const projection::ReadFoldState& a, const projection::ReadFoldState& b) {
  return a.stamp.seq == b.stamp.seq && a.stamp.events == b.stamp.events &&
         a.stamp.last_event_id == b.stamp.last_event_id && a.stamp.last_event_seq == b.stamp.last_event_seq &&
         a.fold.index() == b.fold.index();
}

// The form read as the start-up reads it: its bytes handed over in pieces
// of `piece` while its chunks are parsed.
inline std::optional<projection::ReadFoldState> read_in_pieces(std::string_view bytes, std::size_t piece) {
  projection::FoldFormReader reader;
  reader.reserve(bytes.size(), piece);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    char* to = reader.room(at, n, true);
    if (to == nullptr) break;
    std::memcpy(to, bytes.data() + at, n);
    at += n;
    reader.filled(at);
  }
  return reader.finish();
}

}  // namespace fold_state_detail

// nullopt when `bytes` keep every property, else what broke:
// - read in pieces as the start-up reads it, the form reads as it does whole
//   (accepted as the same fold, or refused);
// - an accepted fold written again reads back as the same fold.
inline std::optional<std::string> check_fold_state(std::string_view bytes) {
  using namespace projection;
  auto whole = read_fold_state(bytes);
  auto pieces = fold_state_detail::read_in_pieces(bytes, 61);
  if (whole.has_value() != pieces.has_value()) {
    return std::string("read whole the form is ") + (whole ? "accepted" : "refused") + ", read in pieces " +
           (pieces ? "accepted" : "refused");
  }
  if (!whole) return std::nullopt;
  if (!fold_state_detail::same(*whole, *pieces)) return "read in pieces the form reads as another fold";
  // A form need not hold a fold its own index builds: such a fold writes no
  // form, which is all the writer promises.
  auto written = write_fold_state(whole->fold, whole->stamp);
  if (!written) return std::nullopt;
  auto again = read_fold_state(*written);
  if (!again) return "an accepted fold written again does not read";
  if (!fold_state_detail::same(*again, *whole)) return "an accepted fold written again reads as another fold";
  return std::nullopt;
}

}  // namespace orvane::fuzz
