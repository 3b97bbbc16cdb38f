#pragma once
// Windows passes a new process one command line, which the program splits back into arguments
// (CommandLineToArgvW and the C runtime follow the same rules). These functions build a command
// line that splits back into exactly the given arguments, whatever quotes, spaces or backslashes
// they hold.

#include <string>
#include <string_view>
#include <vector>

namespace kivora::platform {

std::string quote_windows_argument(std::string_view argument);

// The program name followed by its quoted arguments, separated by single spaces.
std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments);

}  // namespace kivora::platform
