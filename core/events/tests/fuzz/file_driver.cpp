// Runs a fuzz target on one input: the file named by the first argument, or
// standard input. The entry of the AFL++ builds (its fork server starts each
// run here) and of replaying a saved crash by hand.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::string input;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::cerr << "cannot open " << argv[1] << "\n";
      return 2;
    }
    input.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    input.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  return 0;
}
