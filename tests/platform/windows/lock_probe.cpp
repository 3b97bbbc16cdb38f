// A second process for the file-lock tests: it tries the lock, or takes it and ends without
// releasing it, as a crashed program would.
//   kivora-lock-probe.exe try PATH    exit 0: another holder has the lock; 1: it was free
//   kivora-lock-probe.exe crash PATH  takes the lock and ends at once (exit 0), or exits 1

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_lock.h"

int main() {
  using kivora::platform::FileLock;
  // The arguments as the system received them, in UTF-16: a path need not fit the code page.
  int count = 0;
  wchar_t** given = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  const std::vector<std::wstring> arguments(given, given + count);
  ::LocalFree(given);
  const std::wstring action = count == 3 ? arguments[1] : std::wstring();
  if (action != L"try" && action != L"crash") {
    const bool asked = count == 2 && arguments[1] == L"--help";
    std::printf(
        "Usage: kivora-lock-probe.exe try|crash PATH\n"
        "A test helper: 'try' exits 0 when another holder has the lock on PATH, 1 when it is\n"
        "free; 'crash' takes the lock and ends at once without releasing it.\n");
    return asked ? 0 : 2;
  }
  const std::filesystem::path path(arguments[2]);
  if (action == L"try") {
    const auto taken = FileLock::try_acquire(path);
    return taken && !*taken ? 0 : 1;
  }
  auto held = FileLock::acquire(path);
  if (!held) return 1;
  std::_Exit(0);  // no destructor releases it
}
