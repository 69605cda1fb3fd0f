#include "testing/relay/relay_test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/json/writer.hpp"
#include "testing/relay/relay_protocol.hpp"

namespace orvane::testing::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct RelayTestClient::Impl : std::enable_shared_from_this<RelayTestClient::Impl> {
  asio::io_context ioc{1};
  // Keeps the network thread running until the destructor lets it go.
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;
  // Frames to write, one at a time: pings share the queue since a WebSocket
  // stream takes one writing operation at a time.
  enum class Kind { Text, Binary, Ping, Close };
  std::deque<std::pair<std::string, Kind>> out;  // network thread only
  bool writing = false;
  bool close_requested = false;  // network thread only
  std::thread thread;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<ReceivedFrame> all;  // guarded by mu
  std::size_t next_unread = 0;     // index into `all` of the oldest frame not taken
  std::vector<bool> taken;
  std::map<std::string, std::size_t, std::less<>> counts;  // frames received, by type
  std::size_t pong_count = 0;
  std::optional<CloseInfo> ended;

  void read_next() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    auto now = std::chrono::steady_clock::now();
    if (ec) {
      // Our own Close takes the reading over; its completion tells the end.
      if (ec == asio::error::operation_aborted && close_requested) return;
      CloseInfo info;
      if (ec == websocket::error::closed) {
        info.close_frame = true;
        info.code = ws.reason().code;
      } else {
        info.error = ec.message();
      }
      std::lock_guard lock(mu);
      if (!ended) ended = info;
      cv.notify_all();
      return;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    std::string type = frame_type(text);
    {
      std::lock_guard lock(mu);
      ++counts[type];
      all.push_back(ReceivedFrame{std::move(text), std::move(type), now});
      taken.push_back(false);
    }
    cv.notify_all();
    read_next();
  }

  void write_next() {
    if (out.empty()) {
      writing = false;
      return;
    }
    writing = true;
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t = 0) {
      self->out.pop_front();
      if (ec) {
        self->out.clear();
        self->writing = false;
        return;
      }
      self->write_next();
    };
    auto& [text, kind] = out.front();
    if (kind == Kind::Close) {
      close_requested = true;
      ws.async_close(websocket::close_code::normal, [self = shared_from_this(), done](beast::error_code ec) {
        {
          std::lock_guard lock(self->mu);
          if (!self->ended) {
            self->ended = ec ? CloseInfo{false, 0, ec.message()} : CloseInfo{true, self->ws.reason().code, {}};
          }
        }
        self->cv.notify_all();
        done(ec);
      });
      return;
    }
    if (kind == Kind::Ping) {
      ws.async_ping(websocket::ping_data(text.substr(0, 125)), [done](beast::error_code ec) { done(ec); });
      return;
    }
    ws.text(kind == Kind::Text);
    ws.async_write(asio::buffer(text), done);
  }

  void enqueue(std::string text, Kind kind) {
    asio::post(ioc, [self = shared_from_this(), text = std::move(text), kind]() mutable {
      self->out.emplace_back(std::move(text), kind);
      if (!self->writing) self->write_next();
    });
  }
};

RelayTestClient::RelayTestClient(int port, std::string target) : impl_(std::make_shared<Impl>()) {
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  auto& socket = impl_->ws.next_layer();
  socket.connect(endpoint, ec);
  if (ec) throw std::runtime_error("relay test client cannot connect: " + ec.message());
  socket.set_option(tcp::no_delay(true), ec);
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), target, ec);
  if (ec) throw std::runtime_error("relay test client handshake failed: " + ec.message());
  impl_->ws.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::pong) return;
    std::lock_guard lock(impl->mu);
    ++impl->pong_count;
    impl->cv.notify_all();
  });
  impl_->read_next();
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
}

RelayTestClient::~RelayTestClient() {
  // Cutting the socket ends every pending operation; the thread returns once
  // their handlers have run, so none is left holding the client.
  asio::post(impl_->ioc, [impl = impl_] {
    beast::error_code ec;
    impl->ws.next_layer().close(ec);
    impl->work.reset();
  });
  impl_->thread.join();
}

void RelayTestClient::send(std::string text) { impl_->enqueue(std::move(text), Impl::Kind::Text); }
void RelayTestClient::send_binary(std::string bytes) { impl_->enqueue(std::move(bytes), Impl::Kind::Binary); }

namespace {

std::string room_frame(std::string_view type, std::string_view c) {
  std::string out;
  json::ObjectWriter w(out);
  w.key("type");
  json::append_string(out, type);
  w.key("thingsCollectionId");
  json::append_string(out, c);
  w.close();
  return out;
}

}  // namespace

void RelayTestClient::join(std::string_view things_collection_id, std::string_view install_id) {
  std::string out;
  json::ObjectWriter w(out);
  w.key("type");
  json::append_string(out, "join");
  w.key("thingsCollectionId");
  json::append_string(out, things_collection_id);
  w.key("installId");
  json::append_string(out, install_id);
  w.close();
  send(std::move(out));
}

void RelayTestClient::subscribe(std::string_view c) { send(room_frame("subscribe", c)); }
void RelayTestClient::unsubscribe(std::string_view c) { send(room_frame("unsubscribe", c)); }

void RelayTestClient::push(std::string_view things_collection_id, std::string_view envelope_id,
                           std::string_view thing_id, std::string_view payload,
                           const std::vector<std::string>& recipient_install_ids) {
  std::string out;
  json::ObjectWriter w(out);
  w.key("type");
  json::append_string(out, "push");
  w.key("thingsCollectionId");
  json::append_string(out, things_collection_id);
  w.key("envelopeId");
  json::append_string(out, envelope_id);
  w.key("thingId");
  json::append_string(out, thing_id);
  w.key("payload");
  json::append_string(out, payload);
  w.key("recipientInstallIds");
  out.push_back('[');
  for (std::size_t i = 0; i < recipient_install_ids.size(); ++i) {
    if (i) out.push_back(',');
    json::append_string(out, recipient_install_ids[i]);
  }
  out.push_back(']');
  w.close();
  send(std::move(out));
}

void RelayTestClient::ping(std::string payload) { impl_->enqueue(std::move(payload), Impl::Kind::Ping); }

std::optional<ReceivedFrame> RelayTestClient::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  auto& im = *impl_;
  auto first_free = [&] {
    while (im.next_unread < im.all.size() && im.taken[im.next_unread]) ++im.next_unread;
    return im.next_unread < im.all.size();
  };
  if (!im.cv.wait_for(lock, timeout, first_free)) return std::nullopt;
  im.taken[im.next_unread] = true;
  return im.all[im.next_unread];
}

std::optional<ReceivedFrame> RelayTestClient::next_of_type(std::string_view type, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  auto& im = *impl_;
  std::size_t found = 0;
  auto find = [&] {
    for (std::size_t i = im.next_unread; i < im.all.size(); ++i) {
      if (!im.taken[i] && im.all[i].type == type) {
        found = i;
        return true;
      }
    }
    return false;
  };
  if (!im.cv.wait_for(lock, timeout, find)) return std::nullopt;
  im.taken[found] = true;
  return im.all[found];
}

bool RelayTestClient::wait_for_count(std::string_view type, std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  auto& im = *impl_;
  return im.cv.wait_for(lock, timeout, [&] {
    auto it = im.counts.find(type);
    return it != im.counts.end() && it->second >= count;
  });
}

std::vector<ReceivedFrame> RelayTestClient::received(std::size_t from) const {
  std::lock_guard lock(impl_->mu);
  if (from >= impl_->all.size()) return {};
  return {impl_->all.begin() + static_cast<std::ptrdiff_t>(from), impl_->all.end()};
}

std::size_t RelayTestClient::received_total() const {
  std::lock_guard lock(impl_->mu);
  return impl_->all.size();
}

std::size_t RelayTestClient::received_count(std::string_view type) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->counts.find(type);
  return it == impl_->counts.end() ? 0 : it->second;
}

void RelayTestClient::clear_received() {
  std::lock_guard lock(impl_->mu);
  impl_->all.clear();
  impl_->taken.clear();
  impl_->counts.clear();
  impl_->next_unread = 0;
}

std::size_t RelayTestClient::pongs() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pong_count;
}

void RelayTestClient::close() {
  impl_->enqueue({}, Impl::Kind::Close);
  wait_closed();
}

std::optional<CloseInfo> RelayTestClient::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, timeout, [&] { return impl_->ended.has_value(); })) return std::nullopt;
  return impl_->ended;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace orvane::testing::relay
