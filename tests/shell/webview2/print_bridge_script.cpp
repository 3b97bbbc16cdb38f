// Prints the WebView2 shell's bridge script for a token, so that the script's transport can be
// run in a JavaScript engine on a machine without WebView2 (bridge-script.test.mjs).

#include <cstdio>
#include <string>

#include "shell/webview2/web_messages.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::printf(
        "Usage: kivora-webview2-bridge-script TOKEN\n"
        "Prints the bridge script that the Windows shell runs in every document, with TOKEN.\n");
    return argc == 2 ? 0 : 2;
  }
  std::fputs(kivora::shell::webview2::bridge_script(argv[1]).c_str(), stdout);
  return 0;
}
