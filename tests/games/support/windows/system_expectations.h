#pragma once
// What the tests expect where systems differ at the bottom: the system's texts for the failures
// they cause, and paths read as text (the POSIX half in support/posix).

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/system_error.h"

namespace kivora::testing {

inline const std::string missing_folder_text = platform::system_error_text(ERROR_PATH_NOT_FOUND);
inline const std::string missing_file_text = platform::system_error_text(ERROR_FILE_NOT_FOUND);
inline const std::string file_exists_text = platform::system_error_text(ERROR_FILE_EXISTS);
inline const std::string folder_read_as_file_text =
    platform::system_error_text(ERROR_ACCESS_DENIED);
inline const std::string access_denied_text = platform::system_error_text(ERROR_ACCESS_DENIED);
// A program started in a folder that does not exist.
inline const std::string missing_start_folder_text = platform::system_error_text(ERROR_DIRECTORY);
// A file named like a program that is none: its bytes, and what starting it says.
inline const std::string no_program_bytes = "not a program";
inline const std::string not_a_program_text = platform::system_error_text(ERROR_BAD_EXE_FORMAT);

// Error numbers and the texts the system gives for them, as Windows and Wine word them.
inline const std::vector<std::pair<int, std::vector<std::string>>> known_error_texts = {
    {ERROR_FILE_NOT_FOUND,
     {"The system cannot find the file specified. (os error 2)", "File not found. (os error 2)"}},
    {0x7FFF0001, {"Unknown error (os error 2147418113)"}},
};

// Paths and the text they read as; `same_back` when the text gives the same path again.
struct PathText {
  std::filesystem::path path;
  std::string text;
  bool same_back;
};
inline const std::vector<PathText> path_texts = {
    {L"C:\\Users\\L\u00e9a\\jeux",
     "C:\\Users\\L\xC3\xA9"
     "a\\jeux",
     true},
    {std::wstring{L'C', L':', L'\\', 0xD800, L'x'}, "C:\\\xEF\xBF\xBDx", false},  // lone surrogate
    {L"C:\\Jeux\\\u00e9t\u00e9", "C:\\Jeux\\\xC3\xA9t\xC3\xA9", true},
    {L"D:\\\U0001F3AE", "D:\\\xF0\x9F\x8E\xAE", true},
};

}  // namespace kivora::testing
