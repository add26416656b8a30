// Rewrites an archive's trailer with the digest of the bytes before it, as
// the archive target does with every input, so that a saved fuzz input can
// be inspected or run with the tessary tool: reseal IN OUT.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/archive_fields.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reseal IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  tessary::Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tessary::testing::reseal(b);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return out ? 0 : 1;
}
