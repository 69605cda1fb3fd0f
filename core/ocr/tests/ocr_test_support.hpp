#pragma once
// What the text recognition tests share: Debian's model files served from a
// loopback HTTP server as the model download base, images of rendered text
// made with ImageMagick at test time, and a trace sink that keeps the
// recognition's events.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/trace.hpp"
#include "core/ocr/ocr_models.hpp"
#include "testing/loopback_http_server.hpp"

namespace orvane::ocr::testkit {

// Where tesseract-ocr-osd and tesseract-ocr-eng (scripts/packages.txt) put
// the two files.
inline const std::filesystem::path kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string debian_model(const ModelFile& model) {
  static std::mutex mu;
  static std::string bodies[2];
  const int i = &model == &kDetectionModel ? 0 : 1;
  std::lock_guard lock(mu);
  if (bodies[i].empty()) bodies[i] = read_file(kDebianTessdata / model.file_name);
  return bodies[i];
}

inline testing::HttpAnswer with_status(int status) {
  testing::HttpAnswer a;
  a.status = status;
  return a;
}
inline testing::HttpAnswer with_body(std::string body) {
  testing::HttpAnswer a;
  a.body = std::move(body);
  return a;
}

// Serves both of Debian's model files under "/models/".
class ModelServer {
 public:
  ModelServer() {
    for (const ModelFile* m : {&kDetectionModel, &kRecognitionModel}) serve(*m, debian_model(*m));
  }
  std::string base_url() const { return server.base_url() + "/models"; }
  static std::string target(const ModelFile& m) { return "/models/" + std::string(m.file_name); }
  void serve(const ModelFile& m, std::string body) { server.route("GET", target(m), with_body(std::move(body))); }
  void answer(const ModelFile& m, testing::HttpAnswer a) { server.route("GET", target(m), std::move(a)); }
  std::size_t requests_for(const ModelFile& m) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.target == target(m);
    return n;
  }
  testing::LoopbackHttpServer server;
};

// Runs ImageMagick's convert with `args` (already quoted where needed);
// fails the test when it does not succeed.
inline void magick(const std::string& args) {
  const std::string cmd = "convert " + args + " 2>&1";
  const int rc = std::system(cmd.c_str());
  ASSERT_EQ(rc, 0) << cmd;
}

// `lines` drawn black on white in DejaVu Sans at `points`, with a margin,
// written to `out` (the format by its extension), after `extra` options
// (a rotation, a resize).
inline std::vector<std::uint8_t> render_text(const std::filesystem::path& out, const std::string& lines,
                                             int points = 36, const std::string& extra = "") {
  magick("-background white -fill black -font DejaVu-Sans -pointsize " + std::to_string(points) + " label:'" + lines +
         "' -bordercolor white -border 40 " + extra + " '" + out.string() + "'");
  const std::string bytes = read_file(out);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

struct TraceRecord {
  trace::Level level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string field(std::string_view name) const {
    for (const auto& [k, v] : fields)
      if (k == name) return v;
    return "<absent>";
  }
};

// Keeps the events of the recognition's trace target while installed.
class OcrTraces final : public trace::Sink {
 public:
  OcrTraces() { trace::set_sink(this); }
  ~OcrTraces() override { trace::set_sink(nullptr); }
  bool enabled(trace::Level, std::string_view target) const override { return target == kTraceTarget; }
  void event(trace::Level level, std::string_view target, std::string_view message,
             std::span<const trace::Field> fields) override {
    if (target != kTraceTarget) return;
    TraceRecord r{level, std::string(message), {}};
    for (const auto& f : fields) r.fields.emplace_back(f.name, f.value);
    std::lock_guard lock(mu_);
    records_.push_back(std::move(r));
  }
  std::vector<TraceRecord> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  std::vector<TraceRecord> warnings() const {
    std::vector<TraceRecord> out;
    for (auto& r : records())
      if (r.level == trace::Level::Warn) out.push_back(r);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<TraceRecord> records_;
};

}  // namespace orvane::ocr::testkit
