/*
 * Adapts the command handler to the shell's PageCommands. run forwards to Handler::invoke, while
 * queued and attach_events pass straight through. Every lambda captures the handler by reference,
 * so the handler must outlive the returned value.
 */
#include "page_commands.h"

#include <optional>
#include <utility>

namespace kivora {

shell::PageCommands page_commands(const commands::Handler& handler) {
  return {
      .run = [&handler](std::string_view command, const nlohmann::json* arguments,
                        const shell::CommandEvents& events) -> Result<shell::CommandResult> {
        std::optional<Result<commands::JsonResult>> answer =
            handler.invoke(command, arguments, events);
        // An empty optional means the handler does not know the command. An error from a command
        // it does know stays inside the returned Result.
        if (!answer) return fail(commands::unknown_command_error(command));
        return std::move(*answer);
      },
      .answers_at_once = commands::Handler::answers_at_once,
      .queued = [&handler](std::string_view command,
                           const nlohmann::json* arguments) { handler.queued(command, arguments); },
      .attach_events = [&handler](shell::CommandEvents publish) {
        handler.attach_events(std::move(publish));
      },
  };
}

}  // namespace kivora
