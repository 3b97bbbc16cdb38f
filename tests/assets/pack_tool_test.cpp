// kivora-asset-pack as the build runs it.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::string output;  // standard output and error
};

// Runs the tool through the shell with standard error merged into the pipe, reads until end of
// file, and returns the exit code, or -1 when the tool did not exit normally.
ToolRun run_tool(const std::string& arguments) {
  const std::string command = std::string(KIVORA_ASSET_PACK) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class PackTool : public testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process id, so test processes running in parallel do not
    // share it; a leftover from an earlier run is removed first.
    work_ = fs::temp_directory_path() / ("kivora-pack-tool-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_ / "site");
  }
  void TearDown() override { fs::remove_all(work_); }

  void write(const std::string& name, const std::string& text) {
    fs::create_directories((work_ / "site" / name).parent_path());
    std::ofstream(work_ / "site" / name, std::ios::binary) << text;
  }
  std::string pack_arguments() const {
    return "--output " + (work_ / "table.cpp").string() + " " + (work_ / "site").string();
  }

  fs::path work_;
};

TEST_F(PackTool, AnswersHelp) {
  const ToolRun run = run_tool("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("Usage: kivora-asset-pack"), std::string::npos);
}

// Usage errors exit with 2, unlike the 1 of a refused site in the tests below.
TEST_F(PackTool, RefusesBadUsage) {
  EXPECT_EQ(run_tool("").status, 2);
  EXPECT_EQ(run_tool("--output").status, 2);
  EXPECT_EQ(run_tool("--unknown x").status, 2);
}

TEST_F(PackTool, WritesTheTableSource) {
  write("index.html", "<script src=\"a.js\"></script>");
  write("a.js", "a()");
  const ToolRun run = run_tool(pack_arguments());
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(work_ / "table.cpp");
  std::stringstream source;
  source << in.rdbuf();
  EXPECT_NE(source.str().find("const Table& bundled_table()"), std::string::npos);
  // The key appears as a string_view literal in the generated source.
  EXPECT_NE(source.str().find("\"/a.js\"sv"), std::string::npos);
  // No .partial file may remain after a successful run.
  EXPECT_FALSE(fs::exists(work_ / "table.cpp.partial"));
}

TEST_F(PackTool, FailsWithoutWritingOnRefusedMarkup) {
  write("index.html", "<!doctype html>\n<button onclick=\"go()\">Jouer</button>\n");
  const ToolRun run = run_tool(pack_arguments());
  // Exit status 1, and the message names the file and line in the same form as pack_files.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("/index.html, line 2: the attribute onclick of <button>"),
            std::string::npos)
      << run.output;
  // A refused site leaves no table source behind.
  EXPECT_FALSE(fs::exists(work_ / "table.cpp"));
}

TEST_F(PackTool, FailsWithoutAnIndexPage) {
  write("aide.html", "<p>");
  const ToolRun run = run_tool(pack_arguments());
  // A site with pages but no index is refused with status 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("no index.html"), std::string::npos) << run.output;
}

}  // namespace
