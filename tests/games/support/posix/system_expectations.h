#pragma once
// What the tests expect where systems differ at the bottom: the system's texts for the failures
// they cause, and paths read as text (the Windows half in support/windows).

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kivora::testing {

inline const std::string missing_folder_text = "No such file or directory (os error 2)";
inline const std::string missing_file_text = "No such file or directory (os error 2)";
inline const std::string file_exists_text = "File exists (os error 17)";
inline const std::string folder_read_as_file_text = "Is a directory (os error 21)";
inline const std::string access_denied_text = "Permission denied (os error 13)";
// A program started in a folder that does not exist.
inline const std::string missing_start_folder_text = "No such file or directory (os error 2)";
// A file named like a program that is none: its bytes, and what starting it says.
inline const std::string no_program_bytes("MZ\x90\0\x03", 5);
inline const std::string not_a_program_text = "Exec format error (os error 8)";

// Error numbers and the texts the system gives for them.
inline const std::vector<std::pair<int, std::vector<std::string>>> known_error_texts = {
    {ENOENT, {"No such file or directory (os error 2)"}},
    {EACCES, {"Permission denied (os error 13)"}},
};

// Paths and the text they read as; `same_back` when the text gives the same path again.
struct PathText {
  std::filesystem::path path;
  std::string text;
  bool same_back;
};
inline const std::vector<PathText> path_texts = {
    {"/home/l\xC3\xA9"
     "a/jeux",
     "/home/l\xC3\xA9"
     "a/jeux",
     true},
    {"/data/\xE9t\xE9", "/data/\xEF\xBF\xBDt\xEF\xBF\xBD", false},  // not UTF-8
    {"/a/b c", "/a/b c", true},
};

}  // namespace kivora::testing
