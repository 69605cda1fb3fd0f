// The TLS path of open_ws and http_get against a TLS server on loopback
// whose certificate (made here, self-signed) no authority vouches for: the
// client runs the handshake over TLS and refuses the certificate, and the
// server sees the handshake start.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/async/runtime.hpp"
#include "core/relay/relay_http_get.hpp"
#include "core/relay/relay_network.hpp"
#include "core/relay/ws_connection.hpp"

using namespace orvane;
using namespace orvane::relay;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// A TLS server on 127.0.0.1 that handshakes each connection it accepts with
// a fresh self-signed certificate, and counts the handshakes begun.
class SelfSignedTlsServer {
 public:
  // The certificate and key go into ctx_ before the first accept, and the acceptor is bound and
  // listening before the thread starts. That way port() is valid as soon as the constructor
  // returns, and io_.run() finds a pending accept instead of returning at once for lack of work.
  SelfSignedTlsServer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name and the key signs its own certificate, which makes it
    // self-signed. Signing comes last because the signature covers all the fields set above.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(ctx_.native_handle(), cert);
    SSL_CTX_use_PrivateKey(ctx_.native_handle(), key);
    // The SSL context holds its own references to both objects, so these are released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    // Port 0 lets the system pick a free port, which port() reads back.
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SelfSignedTlsServer() {
    // The thread has to end before io_ and ctx_ are destroyed, since its handlers use both.
    io_.stop();
    thread_.join();
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  int handshakes() const { return handshakes_.load(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      // The handshake's handler holds the last reference, so the stream lives until the handshake
      // ends and is then closed.
      auto stream = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), ctx_);
      // Counted at the start, because a client that refuses the certificate keeps the handshake
      // from succeeding.
      ++handshakes_;
      stream->async_handshake(ssl::stream_base::server, [stream](boost::system::error_code) {});
      accept();
    });
  }

  asio::io_context io_{1};
  ssl::context ctx_{ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::atomic<int> handshakes_{0};
  std::thread thread_;
};

class RelayTlsTest : public ::testing::Test {
 protected:
  async::Runtime rt{1};
  SelfSignedTlsServer server;
};

TEST_F(RelayTlsTest, WebSocketOpeningRefusesAnUntrustedCertificate) {
  WsOpening opening = open_ws(shared_relay_network(), "wss://127.0.0.1:" + std::to_string(server.port()) + "/ws");
  std::optional<Result<std::unique_ptr<WsConnection>>> outcome = opening.result.blocking_recv();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_NE(outcome->error().message.find("certificate verify failed"), std::string::npos) << outcome->error().message;
  // One handshake shows that the client got as far as TLS and did not try again after the refusal.
  EXPECT_EQ(server.handshakes(), 1);
}

TEST_F(RelayTlsTest, HttpsGetRefusesAnUntrustedCertificate) {
  auto got = rt.block_on(http_get(shared_relay_network(), "https://127.0.0.1:" + std::to_string(server.port()) + "/healthz", 5s));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().stage, HttpGetError::Stage::Request);
  EXPECT_NE(got.error().message.find("certificate verify failed"), std::string::npos) << got.error().message;
  EXPECT_EQ(server.handshakes(), 1);
}

}  // namespace
