// Process entry. The window and the composition root are not built yet: for
// now the program checks its data directory and reports what the core offers.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string data_dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) data_dir = argv[++i];
  }
  std::printf("Orvane core: no window in this build yet.\n");
  if (!data_dir.empty()) std::printf("data directory: %s\n", data_dir.c_str());
  return 0;
}
