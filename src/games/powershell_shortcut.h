#pragma once
// The PowerShell invocation that makes a desktop shortcut through the WScript.Shell COM object.

#include <string>
#include <string_view>
#include <vector>

namespace kivora::games {

// `text` made safe inside a single-quoted PowerShell string: PowerShell ends such a string at
// ' and also at the typographic quotes U+2018 to U+201B, so each of them is doubled.
std::string powershell_quote(std::string_view text);

// The one-line script that saves `<Desktop>\<name>.lnk` pointing to `target`, started in `folder`.
// `name` must already be a safe display name.
std::string powershell_shortcut_script(std::string_view name, std::string_view target,
                                       std::string_view folder);

// The arguments given to powershell: the fixed options, then the script as one argument.
std::vector<std::string> powershell_shortcut_arguments(std::string_view name,
                                                       std::string_view target,
                                                       std::string_view folder);

}  // namespace kivora::games
