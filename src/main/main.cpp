// kivora: the desktop application. One window shows the packed page; the page's calls reach the
// command handler through the shell's bridge.

#include <iostream>
#include <string>
#include <string_view>

#include "assets/policy.h"
#include "assets/table.h"
#include "commands/handler.h"
#include "kivora/build_config.h"
#include "main/desktop_platform.h"
#include "main/page_commands.h"
#include "shell/application.h"

namespace kivora {

std::string_view application_icon();

namespace {

// Describes the one window ("main", 1440x900, at least 980x650), the bundled assets, the content
// policy and the page commands. The commands keep a reference to `handler`, so the handler must
// stay alive for as long as the shell runs.
shell::Application desktop_application(const commands::Handler& handler, bool automation) {
  return {
      .identifier = std::string(config::app_identifier),
      .name = std::string(config::product_name),
      .version = std::string(config::version),
      .window =
          {
              .label = "main",
              .title = std::string(config::window_title),
              .initial_size = {1440, 900},
              .minimum_size = {980, 650},
              .icon = application_icon(),
          },
      .assets = &assets::bundled_table(),
      .content_policy = assets::application_policy(),
      .commands = page_commands(handler),
      .allow_automation = automation,
  };
}

}  // namespace
}  // namespace kivora

int main(int argc, char** argv) {
  // Runs before any output, so that both the --help text and the error messages below reach the
  // caller's console.
  kivora::connect_standard_streams();
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << kivora::desktop_usage;
      return 0;
    }
    // An unknown argument is rejected with status 2. On a platform whose automation_supported is
    // false, --automation itself is rejected the same way. Repeating --automation is accepted.
    if (argument != "--automation" || !kivora::automation_supported) {
      std::cerr << "kivora: unknown option " << argument << "\n" << kivora::desktop_usage;
      return 2;
    }
    automation = true;
  }

  // Built before the shell starts and kept alive until after run returns, as page_commands
  // requires.
  const kivora::commands::Handler handler = kivora::commands::Handler::for_current_user();
  const kivora::Status ran = kivora::shell::run(kivora::desktop_application(handler, automation));
  if (!ran) {
    std::cerr << "error while running " << kivora::config::product_name << ": " << ran.error()
              << "\n";
    // Status 101 tells a failure while running apart from a usage error, which is 2.
    return 101;
  }
  return 0;
}
