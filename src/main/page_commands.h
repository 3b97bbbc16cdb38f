#pragma once
// The page's commands over the command handler, as a shell runs them: the window and
// `kivora-invoke --serve` share them, so both queue, signal and answer alike.

#include "commands/handler.h"
#include "shell/application.h"

namespace kivora {

// `handler` must outlive the result.
shell::PageCommands page_commands(const commands::Handler& handler);

}  // namespace kivora
