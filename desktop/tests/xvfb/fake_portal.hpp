#pragma once
// A desktop portal's file chooser on a test's session bus, as
// xdg-desktop-portal offers it to GTK: it owns "org.freedesktop.portal.Desktop",
// records what each OpenFile and SaveFile call asked for (the folder and the
// file name the dialog would open with) and answers at once, as a person
// accepting the dialog would, with that file, or with the path `answer` gave
// for that call. Runs on a thread of its own until destroyed.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::testing {

struct PortalCall {
  std::string method;          // "OpenFile" or "SaveFile"
  std::string current_folder;  // "current_folder", empty when not given
  std::string current_name;    // "current_name", empty when not given
};

class FakeFileChooserPortal {
 public:
  // Connects to the bus at `bus_address` and owns the portal's name; `ok()` is false when it could not.
  explicit FakeFileChooserPortal(const std::string& bus_address);
  ~FakeFileChooserPortal();
  FakeFileChooserPortal(const FakeFileChooserPortal&) = delete;
  FakeFileChooserPortal& operator=(const FakeFileChooserPortal&) = delete;

  bool ok() const;
  // The `call`-th call (from 1) is answered with this absolute path instead of its own folder and name.
  void answer(std::size_t call, const std::string& path);
  std::vector<PortalCall> calls() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testing
