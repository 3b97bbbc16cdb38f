// Prints the page side of the bridge that every shell injects (invoke and on), so that the page
// tests run the product's own script behind a transport of theirs (native-bridge.mjs).

#include <cstdio>
#include <string>
#include <string_view>

#include "shell/bridge_protocol.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = argc == 2 && std::string_view(argv[1]) == "--help";
    std::fputs(
        "Usage: kivora-bridge-api-script\n"
        "Prints the bridge script's invoke/on part, which expects `token`, `send` and `global`\n"
        "defined before it in the same scope.\n",
        help ? stdout : stderr);
    return help ? 0 : 2;
  }
  const std::string_view script = kivora::shell::bridge_api_script();
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}
