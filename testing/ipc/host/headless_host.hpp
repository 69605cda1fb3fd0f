#pragma once
// Host adapters for running the back end without a window (the command-line
// tool, test hosts): every folder lives under one data directory, and UI
// events go to a callback.

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/host/host.hpp"

namespace orvane::testing {

// The application data directory is `data_dir` itself; downloads and
// pictures are its folders "Downloads" and "Pictures". Nothing is created.
class HeadlessRuntimePaths final : public host::RuntimePaths {
 public:
  explicit HeadlessRuntimePaths(std::filesystem::path data_dir);
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> download_dir() const override;
  Result<std::filesystem::path> picture_dir() const override;

 private:
  std::filesystem::path data_dir_;
};

// Calls `fn` with each emitted event, on the emitting thread.
class CallbackEventSink final : public host::EventSink {
 public:
  using Fn = std::function<void(std::string_view event_name, const json::Tree& payload)>;
  explicit CallbackEventSink(Fn fn);
  void emit_json(std::string_view event_name, const json::Tree& payload) override;

 private:
  Fn fn_;
};

}  // namespace orvane::testing
