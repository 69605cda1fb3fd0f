#include "testing/ipc/host/headless_host.hpp"

namespace orvane::testing {

HeadlessRuntimePaths::HeadlessRuntimePaths(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
Result<std::filesystem::path> HeadlessRuntimePaths::app_data_dir() const { return data_dir_; }
Result<std::filesystem::path> HeadlessRuntimePaths::download_dir() const { return data_dir_ / "Downloads"; }
Result<std::filesystem::path> HeadlessRuntimePaths::picture_dir() const { return data_dir_ / "Pictures"; }

CallbackEventSink::CallbackEventSink(Fn fn) : fn_(std::move(fn)) {}
void CallbackEventSink::emit_json(std::string_view event_name, const json::Tree& payload) { fn_(event_name, payload); }

}  // namespace orvane::testing
