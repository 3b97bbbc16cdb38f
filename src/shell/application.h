#pragma once
// The desktop shell: one window showing the application's page, served from the asset table under
// the content policy, and the page bridge to the native commands. One implementation per platform
// (gtk/ here); the rest of the program sees only this header.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assets/policy.h"
#include "assets/table.h"
#include "common/result.h"

namespace kivora::shell {

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowDefinition {
  std::string label;
  std::string title;
  Size initial_size;  // of the page area, in logical pixels
  Size minimum_size;
  std::string_view icon;  // an .ico whose images are PNG
};

// A command's JSON result; its members keep their order on the way to the page.
using CommandResult = nlohmann::ordered_json;

// Passes on an event of a running command (name and detail) to the page's listeners; callable
// from the thread that runs the command.
using CommandEvents =
    std::function<void(std::string_view name, const nlohmann::ordered_json& detail)>;

// The page's commands as the shell runs them.
struct PageCommands {
  // Runs one page command to its end. `arguments` is null when the page sent no argument object;
  // the error is the exact text the page's promise is rejected with.
  std::function<Result<CommandResult>(std::string_view command, const nlohmann::json* arguments,
                                      const CommandEvents& events)>
      run;
  // Whether a command only signals (cancel_install): it runs at once, beside a running command,
  // instead of waiting for its turn. Empty: every command waits for its turn.
  std::function<bool(std::string_view command)> answers_at_once;
  // Told of each call that will wait for its turn, when it is accepted. May be empty.
  std::function<void(std::string_view command, const nlohmann::json* arguments)> queued;
  // Given where the events that belong to no command's run (a launched game that ended) go, from
  // any thread, until it is given an empty function; the shell does that before it stops. May be
  // empty.
  std::function<void(CommandEvents publish)> attach_events;
};

struct Application {
  std::string identifier;  // names the per-user folder of the web-view profile
  std::string name;
  std::string version;
  WindowDefinition window;
  const assets::Table* assets = nullptr;
  assets::Policy content_policy;
  PageCommands commands;
  bool allow_automation = false;  // lets a WebDriver session drive the window
};

// Shows the window with the page's index.html and runs the event loop until the window closes.
// Fails, with the platform's description, when the event loop, window or web view cannot be set up.
Status run(const Application& application);

}  // namespace kivora::shell
