// The Windows executables as built: kivora.exe's resources and subsystem, its command line, and
// how it ends when it cannot show its window (Wine has no WebView2 Runtime).

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/wide.h"

namespace {

// With a null module, GetModuleFileNameW names the running test program and returns the length it
// copied. The resize trims the 32768-character buffer to that path, and the result is a file in
// the same folder.
std::filesystem::path beside_tests(const wchar_t* name) {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path() / name;
}

struct Finished {
  DWORD exit_code = 0;
  std::string output;  // standard output and standard error together
};

// Runs `program` with `arguments`; `on_started` may act while it runs (it gets its process id).
// The output is what the program wrote before it ended: the pipe is read only while it has data,
// since a process the program started (Wine's desktop process, say) may keep its end open for as
// long as the Wine session lasts. A program still running after a minute is ended, and fails.
Finished run_program(const std::filesystem::path& program, const std::wstring& arguments,
                     const std::function<void(DWORD)>& on_started = {}) {
  // Both pipe handles are made inheritable, then the read end is taken back out, so the child
  // inherits only the write end its output goes to.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  // CreateProcessW may write into its command line, which is why this is a mutable string. The
  // program path is quoted so that a folder with spaces stays one argument.
  std::wstring line = L"\"" + program.native() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
  ::CloseHandle(write_end);
  // Our copy of the write end was closed just above, so only the child and what it starts hold it.
  Finished result;
  EXPECT_TRUE(started) << ::GetLastError();
  if (!started) {
    ::CloseHandle(read_end);
    return result;
  }
  // A reader thread empties the pipe while the program runs, so a program that writes more than
  // the pipe holds is not stalled.
  std::atomic<bool> ended = false;
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      // Read before looking at `ended`: once the program has ended, all it wrote is in the pipe.
      const bool last_look = ended;
      DWORD waiting = 0;
      // ReadFile runs only when PeekNamedPipe reports bytes waiting, so it never blocks. A pipe
      // that stays open with nothing in it just ends the inner loop.
      while (::PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
        DWORD count = 0;
        if (!::ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) || count == 0) break;
        result.output.append(buffer, count);
      }
      // A pass that began after `ended` was set has drained everything, so the thread stops.
      if (last_look) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // on_started runs on this thread while the reader collects output.
  if (on_started) on_started(process.dwProcessId);
  // 60'000 milliseconds is the minute. A program ended here exits with 0xDEAD.
  if (::WaitForSingleObject(process.hProcess, 60'000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << program << " still ran after a minute";
    ::TerminateProcess(process.hProcess, 0xDEAD);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  ::GetExitCodeProcess(process.hProcess, &result.exit_code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // This is set only after the process is gone; the reader then makes its last pass before the
  // read end is closed.
  ended = true;
  reader.join();
  ::CloseHandle(read_end);
  return result;
}

// kivora.exe is loaded as a data file and image resource, so none of its code runs and its imports
// are not resolved; only its resources are read.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    module = ::LoadLibraryExW(beside_tests(L"kivora.exe").c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override { ::FreeLibrary(module); }

  // The view points into the loaded module, so it stays valid only until TearDown frees it. A
  // missing resource gives an empty view.
  std::string_view resource(LPCWSTR name, LPCWSTR type) const {
    const HRSRC found = ::FindResourceW(module, name, type);
    if (found == nullptr) return {};
    return {static_cast<const char*>(::LockResource(::LoadResource(module, found))),
            ::SizeofResource(module, found)};
  }

  HMODULE module = nullptr;
};

TEST_F(Resources, IconGroup32512HoldsSixPngImages) {
  // GRPICONDIR, then one 14-byte entry per image: width, height (0 for 256), colours, reserved,
  // planes, bit count, size, resource id.
  const std::string_view group = resource(MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6U);
  // Reads a little-endian 16-bit number at `at`; word(4) is the group header's image count.
  const auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(group[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(group[at + 1])) << 8;
  };
  ASSERT_EQ(word(4), 6U);
  // Six entries of 14 bytes after the 6-byte header make 90 bytes, with nothing more.
  ASSERT_EQ(group.size(), 6U + 6 * 14);
  std::vector<unsigned> sizes;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t entry = 6 + i * 14;
    const unsigned width = static_cast<unsigned char>(group[entry]);
    sizes.push_back(width == 0 ? 256 : width);
    EXPECT_EQ(word(entry + 6), 32U) << "32-bit image";
    // The entry's last two bytes are the id of the RT_ICON resource that holds the image's data.
    const std::string_view image = resource(MAKEINTRESOURCEW(word(entry + 12)), RT_ICON);
    EXPECT_TRUE(image.starts_with("\x89PNG")) << "stored as PNG";
  }
  // The group's order is not checked, only its set of sizes.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<unsigned>{16, 32, 48, 64, 128, 256}));
}

TEST_F(Resources, VersionBlockIsLanguageNeutralUnicode) {
  const std::wstring exe = beside_tests(L"kivora.exe").native();
  std::vector<char> block(::GetFileVersionInfoSizeW(exe.c_str(), nullptr));
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(
      ::GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word is the major version and the low word the minor, so 0x00010000 is 1.0. A low
  // part of 0 makes build and revision 0, matching "1.0.0".
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000U);
  EXPECT_EQ(fixed->dwFileVersionLS, 0U);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000U);
  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
  // One translation takes two words: the language, then the code page.
  ASSERT_EQ(length, 4U);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);
  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"CompanyName", L"tessaly"}, {L"FileDescription", L"Kivora"}, {L"FileVersion", L"1.0.0"},
      {L"ProductName", L"Kivora"},  {L"ProductVersion", L"1.0.0"},
  };
  for (const auto& [name, expected] : strings) {
    wchar_t* value = nullptr;
    // The string table is named by the same two words in hexadecimal, "0000" then "04b0".
    const std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    ASSERT_TRUE(
        ::VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        << kivora::platform::from_wide(name);
    EXPECT_EQ(std::wstring(value), expected);
  }
}

TEST_F(Resources, ManifestAsksForCommonControls6AndNothingElse) {
  const std::string manifest(resource(MAKEINTRESOURCEW(1), RT_MANIFEST));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos)
      << manifest;
  // The manifest must ask for no execution level and set no DPI awareness.
  for (const char* absent : {"requestedExecutionLevel", "dpiAware", "dpiAwareness"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
}

TEST(Executable, IsAProgramOfTheGuiSubsystem) {
  // DONT_RESOLVE_DLL_REFERENCES maps the image without loading its dependencies or calling its
  // entry point, so its headers can be read from the base address.
  const HMODULE module =
      ::LoadLibraryExW(beside_tests(L"kivora.exe").c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(module, nullptr);
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // e_lfanew is the offset of the NT headers. They are read in the 64-bit layout, and Machine
  // confirms that layout.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  ::FreeLibrary(module);
}

// --help ends with 0. An unknown option ends with 2, after the program names the option in its
// output.
TEST(CommandLine, HelpAndUnknownOptions) {
  const Finished help = run_program(beside_tests(L"kivora.exe"), L"--help");
  EXPECT_EQ(help.exit_code, 0U);
  EXPECT_NE(help.output.find("Usage: kivora.exe"), std::string::npos) << help.output;
  const Finished automation = run_program(beside_tests(L"kivora.exe"), L"--automation");
  EXPECT_EQ(automation.exit_code, 2U) << "no WebDriver on Windows";
  EXPECT_NE(automation.output.find("unknown option --automation"), std::string::npos);
  const Finished invoke = run_program(beside_tests(L"kivora-invoke.exe"), L"--help");
  EXPECT_EQ(invoke.exit_code, 0U);
  EXPECT_FALSE(invoke.output.empty());
}

TEST(StartFailure, WithoutItsLoaderTheProgramEndsWith101) {
  // GetTickCount64 in the name keeps runs apart. The copy sits alone there, away from the loader
  // DLL beside the tests.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kivora-alone-" + std::to_string(::GetTickCount64()));
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(beside_tests(L"kivora.exe"), folder / "kivora.exe");
  const Finished alone = run_program(folder / "kivora.exe", L"");
  // The folder is removed before the checks, so it goes even when they fail.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(alone.exit_code, 101U);
  EXPECT_NE(alone.output.find("error while running Kivora: WebView2Loader.dll: "),
            std::string::npos)
      << alone.output;
}

// The message box of the program with process id `process`, once it shows one.
HWND message_box_of(DWORD process) {
  // 3000 tries, 20 milliseconds apart, make about a minute, the same as run_program's wait.
  for (int i = 0; i < 3000; ++i) {
    struct Search {
      DWORD process;
      HWND found;
    } search{process, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          wchar_t name[16] = {};
          ::GetClassNameW(window, name, 16);
          // "#32770" is the class name of dialog windows, message boxes among them. Returning
          // FALSE stops the enumeration at the first match.
          if (owner == s.process && std::wstring(name) == L"#32770") {
            s.found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

TEST(StartFailure, WithoutTheRuntimeTheUserIsToldWhereToGetIt) {
  std::wstring text;
  bool found = false;
  // on_started runs while the program waits at its box. Posting IDOK closes the box, so the
  // program can go on to end and run_program can return.
  const Finished missing = run_program(beside_tests(L"kivora.exe"), L"", [&](DWORD process) {
    const HWND box = message_box_of(process);
    found = box != nullptr;
    if (box == nullptr) return;
    // The text is one of the box's static controls (their ids differ between systems), filled in
    // once the box has been made.
    for (int i = 0; i < 250 && text.empty(); ++i) {
      ::EnumChildWindows(
          box,
          [](HWND child, LPARAM data) -> BOOL {
            // Asked of the control itself: GetWindowText reads no control of another process.
            wchar_t buffer[1024] = {};
            DWORD_PTR ignored = 0;
            ::SendMessageTimeoutW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                                  SMTO_ABORTIFHUNG, 5000, &ignored);
            // Only a text longer than 40 characters is kept, which leaves out short ones such as a
            // button's label.
            if (std::wstring_view(buffer).size() > 40) {
              *reinterpret_cast<std::wstring*>(data) = buffer;
            }
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&text));
      // The controls are asked again every 20 milliseconds, up to 250 times (about five seconds),
      // until one of them holds the text.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  EXPECT_TRUE(found) << "a message box is shown";
  EXPECT_TRUE(text.starts_with(L"Could not find the WebView2 Runtime."))
      << kivora::platform::from_wide(text);
  // Once the box is closed, the program ends with 101 and also writes the reason to its output.
  EXPECT_EQ(missing.exit_code, 101U);
  EXPECT_NE(missing.output.find("error while running Kivora: could not find the WebView2 Runtime"),
            std::string::npos)
      << missing.output;
}

}  // namespace
