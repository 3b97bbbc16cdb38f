#pragma once
// What a failure to set up the web view tells the user.

#include <windows.h>

#include <optional>
#include <string>

namespace kivora::shell::webview2 {

struct StartFailure {
  std::string description;                  // follows "error while running Kivora: "
  std::optional<std::wstring> message_box;  // shown before the program ends
};

// The runtime reports its absence as "file not found": the user is told where to get it.
StartFailure environment_failure(HRESULT result);

// "<system message> (HRESULT 0x8007…)".
std::string hresult_text(HRESULT result);

}  // namespace kivora::shell::webview2
