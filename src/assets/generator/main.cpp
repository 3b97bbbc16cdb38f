// kivora-asset-pack: compiles the page's built files into the C++ source of the asset table.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

#include "assets/generator/pack.h"

namespace {

// Printed to stdout with exit 0 on --help, and to stderr with exit 2 on any bad command line.
constexpr std::string_view usage =
    "Usage: kivora-asset-pack --output FILE.cpp FOLDER\n"
    "Packs every file under FOLDER (which must hold index.html) into an asset table:\n"
    "Brotli-compressed bytes, a perfect hash over the keys, nonce placeholders on the external\n"
    "scripts and style elements of the HTML files, and the SHA-256 hashes of the scripts.\n";

int fail_with(std::string_view message) {
  std::cerr << "kivora-asset-pack: " << message << "\n";
  return 1;
}

}  // namespace

// Exit codes: 0 on success or help, 2 on a bad command line, and 1 when reading, packing or
// writing fails.
int main(int argc, char** argv) {
  std::filesystem::path output;
  std::filesystem::path folder;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << usage;
      return 0;
    }
    // --output takes the next argument; given as the last argument, it falls through to the usage
    // error.
    if (argument == "--output" && i + 1 < argc) {
      output = argv[++i];
    } else if (folder.empty() && !argument.starts_with("-")) {
      folder = argument;
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  if (output.empty() || folder.empty()) {
    std::cerr << usage;
    return 2;
  }

  auto files = kivora::assets::read_frontend(folder);
  if (!files) return fail_with(files.error());
  auto pack = kivora::assets::pack_files(std::move(*files));
  if (!pack) return fail_with(pack.error());

  // Written beside the output and renamed, so a failed run never leaves a half source behind.
  const std::filesystem::path partial = output.string() + ".partial";
  {
    // The inner block closes the stream before the rename, so everything is written and the file
    // closed when it takes the output's name.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    kivora::assets::write_table_source(*pack, out);
    if (!out.flush()) return fail_with("cannot write " + partial.string());
  }
  std::error_code error;
  // The error_code overload reports failure instead of throwing, so a failed rename ends in a
  // message and exit 1.
  std::filesystem::rename(partial, output, error);
  if (error) return fail_with("cannot write " + output.string() + ": " + error.message());
  return 0;
}
