// The fuzz targets' seeds and regression inputs (fuzz/corpus/NAME and
// fuzz/regressions/NAME) replayed through their checks in the normal build,
// and the targets' folders and dictionaries kept in step with the readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/events/domain_catalog.hpp"
#include "fuzz/targets.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const fs::path kFuzz = fs::path(ORVANE_SOURCE_DIR) / "fuzz";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The entries of a libFuzzer dictionary: quoted texts with \\, \" and \xNN
// escapes, one a line, after an optional name and "=".
std::set<std::string> dictionary(const std::string& target) {
  std::set<std::string> out;
  std::ifstream in(kFuzz / "dict" / (target + ".dict"));
  std::string line;
  while (std::getline(in, line)) {
    const auto open = line.find('"');
    if (line.empty() || line[0] == '#' || open == std::string::npos) continue;
    std::string entry;
    for (std::size_t i = open + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        if (line[i + 1] == 'x' && i + 3 < line.size()) {
          entry.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
          i += 3;
        } else {
          entry.push_back(line[++i]);
        }
      } else {
        entry.push_back(line[i]);
      }
    }
    out.insert(entry);
  }
  return out;
}

TEST(FuzzCorpus, EveryTargetHasSeedsAndADictionaryAndEveryFolderATarget) {
  for (const auto& t : fuzz::kTargets) {
    const std::string name(t.name);
    EXPECT_FALSE(files_in(kFuzz / "corpus" / name).empty()) << name;
    EXPECT_FALSE(dictionary(name).empty()) << name;
  }
  for (const char* kind : {"corpus", "regressions"}) {
    if (!fs::is_directory(kFuzz / kind)) continue;
    for (const auto& e : fs::directory_iterator(kFuzz / kind)) {
      EXPECT_NE(fuzz::find_target(e.path().filename().string()), nullptr) << e.path();
    }
  }
}

TEST(FuzzCorpus, SeedsAndRegressionsKeepTheProperties) {
  for (const auto& t : fuzz::kTargets) {
    for (const char* kind : {"corpus", "regressions"}) {
      for (const auto& file : files_in(kFuzz / kind / std::string(t.name))) {
        if (auto broken = t.check(read_file(file))) ADD_FAILURE() << file << ": " << *broken;
      }
    }
  }
}

// The dictionaries let mutations reach past the tag and the keys: each names
// every kind its reader knows.
TEST(FuzzCorpus, DictionariesNameEveryKindAndEventKey) {
  const auto events = dictionary("domain_event");
  for (const auto tag : domain_event_tag_names()) EXPECT_TRUE(events.contains(std::string(tag))) << tag;
  for (const auto& kind : domain_event_kinds()) {
    for (const auto& f : kind.fields) EXPECT_TRUE(events.contains(std::string(f.key))) << kind.tag << "." << f.key;
  }
  const auto commands = dictionary("command");
  for (const auto name : command_kind_names()) EXPECT_TRUE(commands.contains(std::string(name))) << name;
  const auto queries = dictionary("query");
  for (const auto name : query_kind_names()) EXPECT_TRUE(queries.contains(std::string(name))) << name;
}

}  // namespace
}  // namespace orvane
