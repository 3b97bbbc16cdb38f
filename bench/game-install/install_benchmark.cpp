// Installs a generated game build of about 1 GiB in about 2,000 files from a server on 127.0.0.1,
// and in the same run does the same with `curl -o file && unzip -q file` on the same archive:
// wall time and peak resident memory of each, measured on a child process.
//
//   kivora_install_benchmark [--work-dir DIR] [Google Benchmark options]
//
// The archive is generated once into the work folder (default $TMPDIR/kivora-benchmark) and
// reused by later runs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "games/environment.h"
#include "games/install.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int file_count = 2000;
constexpr std::uint64_t average_file_size = 512 * 1024;
constexpr std::string_view archive_name = "build-v1.zip";
constexpr std::string_view served_path = "/storage/v1/object/sign/game-builds/bench/build.zip";

// Deterministic content for one file of the build: even files are incompressible (textures,
// audio), odd ones compress about 2:1 (scripts, text, level data).
class FileContent {
 public:
  explicit FileContent(int index)
      : state_(0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(index + 1)),
        compressible_(index % 2 == 1) {
    size_ = average_file_size - 64 * 1024 + next() % (128 * 1024);
  }

  std::uint64_t size() const { return size_; }

  std::size_t read(char* out, std::size_t capacity) {
    std::size_t written = 0;
    while (written < capacity && produced_ < size_) {
      if (pending_.empty()) refill();
      const std::size_t chunk = std::min<std::uint64_t>(
          {capacity - written, pending_.size() - offset_, size_ - produced_});
      std::memcpy(out + written, pending_.data() + offset_, chunk);
      offset_ += chunk;
      written += chunk;
      produced_ += chunk;
      if (offset_ == pending_.size()) {
        pending_.clear();
        offset_ = 0;
      }
    }
    return written;
  }

 private:
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }

  void refill() {
    if (!compressible_) {
      pending_.resize(8192);
      for (std::size_t i = 0; i < pending_.size(); i += 8) {
        const std::uint64_t value = next();
        std::memcpy(pending_.data() + i, &value, 8);
      }
      return;
    }
    // A line of 64 words drawn from a vocabulary of 5,000.
    char word[16];
    for (int i = 0; i < 64; ++i) {
      const std::uint64_t id = next() % 5000;
      std::snprintf(word, sizeof word, "%010llx ",
                    static_cast<unsigned long long>(id * 0x9E3779B1ULL % 0xFFFFFFFFFFULL));
      pending_ += word;
    }
    pending_.back() = '\n';
  }

  std::uint64_t state_;
  bool compressible_;
  std::uint64_t size_ = 0;
  std::uint64_t produced_ = 0;
  std::string pending_;
  std::size_t offset_ = 0;
};

// A libzip source that produces a file's content while the archive is written: the build never
// sits whole in memory.
struct GeneratedFile {
  int index;
  std::optional<FileContent> content;
};

zip_int64_t generated_source(void* state, void* data, zip_uint64_t length,
                             zip_source_cmd_t command) {
  auto& file = *static_cast<GeneratedFile*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      file.content.emplace(file.index);
      return 0;
    case ZIP_SOURCE_READ:
      return static_cast<zip_int64_t>(file.content->read(static_cast<char*>(data), length));
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = FileContent(file.index).size();
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
      delete &file;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

void generate_archive(const fs::path& path) {
  std::cerr << "Generating " << path << " (once)...\n";
  const fs::path partial = fs::path(path) += ".partial";
  fs::remove(partial);
  int error = 0;
  zip_t* archive = zip_open(partial.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create the archive");
  const auto add = [&](const std::string& name, zip_source_t* source) {
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, 0) < 0) {
      throw std::runtime_error(std::string("cannot add ") + name + ": " + zip_strerror(archive));
    }
  };
  add("Game.exe", zip_source_buffer(archive, "MZ", 2, 0));
  for (int i = 0; i < file_count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "data/d%02d/s%d/f%04d.bin", i % 40, i % 7, i);
    add(name, zip_source_function(archive, generated_source, new GeneratedFile{i, std::nullopt}));
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write the archive");
  fs::rename(partial, path);
}

// Serves the archive from disk in bounded chunks.
class ArchiveServer {
 public:
  explicit ArchiveServer(const fs::path& archive) : size_(fs::file_size(archive)) {
    fd_ = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    server_.Get(
        std::string(served_path), [this](const httplib::Request&, httplib::Response& response) {
          response.set_content_provider(
              size_, "application/zip",
              [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::vector<char> buffer(std::min<std::size_t>(length, 256 * 1024));
                const ssize_t read =
                    ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
                return read > 0 && sink.write(buffer.data(), static_cast<std::size_t>(read));
              });
        });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ArchiveServer() {
    server_.stop();
    thread_.join();
    ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return origin() + std::string(served_path) + "?token=bench"; }

 private:
  std::uint64_t size_;
  int fd_ = -1;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Measured {
  double seconds = 0;
  double peak_rss_mib = 0;
  bool succeeded = false;
};

// Runs a program to its end; its peak RSS includes the children it waited for (curl, unzip).
Measured run(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Measured measured;
  measured.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measured.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  measured.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return measured;
}

struct Context {
  fs::path work;
  fs::path archive;
  std::string self;
  std::optional<ArchiveServer> server;
  std::optional<Measured> baseline;
  std::optional<Measured> ours;
};
Context context;

// Each run starts with no pending writes and an empty output folder.
fs::path fresh_output(const std::string& name) {
  const fs::path output = context.work / name;
  fs::remove_all(output);
  fs::create_directories(output);
  ::sync();
  return output;
}

void report(benchmark::State& state, const Measured& measured) {
  if (!measured.succeeded) state.SkipWithError("the installation failed");
  state.SetIterationTime(measured.seconds);
  state.counters["peak_rss_MiB"] = measured.peak_rss_mib;
}

void curl_then_unzip(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path output = fresh_output("unzip");
    const Measured measured =
        run({"sh", "-c", "curl -s -f -o \"$1\" \"$2\" && unzip -q \"$1\" -d \"$3\"", "sh",
             (output / "build.zip").string(), context.server->url(), (output / "game").string()});
    report(state, measured);
    context.baseline = measured;
    fs::remove_all(output);
  }
}

void kivora_install_game(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path output = fresh_output("kivora");
    const Measured measured =
        run({context.self, "--install", (output / "data").string(), (output / "Desktop").string(),
             context.server->origin(), context.server->url()});
    report(state, measured);
    context.ours = measured;
    fs::remove_all(output);
  }
}

BENCHMARK(curl_then_unzip)
    ->Name("curl -o file && unzip -q file")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(kivora_install_game)
    ->Name("install_game")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The installation itself, in a process of its own so that its peak RSS is its own.
int install(char** argv) {
  auto environment = kivora::games::Environment::with_folders(argv[0], argv[1], argv[2]);
  const auto installed = kivora::games::install_game(
      environment, {argv[3], "bench", "Benchmark build", "1", "bench", ""});
  if (!installed) std::cerr << installed.error() << '\n';
  return installed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "--install") return install(argv + 2);

  const char* temp = std::getenv("TMPDIR");
  context.work = fs::path(temp != nullptr && *temp != '\0' ? temp : "/tmp") / "kivora-benchmark";
  std::vector<char*> arguments = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--work-dir" && i + 1 < argc) {
      context.work = argv[++i];
    } else if (std::string_view(argv[i]) == "--help") {
      std::cout << "Usage: kivora_install_benchmark [--work-dir DIR] [Google Benchmark options]\n\n"
                   "Installs a generated build of about 1 GiB in 2,000 files from a server on\n"
                   "127.0.0.1 and compares wall time and peak RSS with curl -o file && unzip -q\n"
                   "file on the same archive. The archive is generated once into DIR (default\n"
                   "$TMPDIR/kivora-benchmark).\n";
      return 0;
    } else {
      arguments.push_back(argv[i]);
    }
  }
  int benchmark_argc = static_cast<int>(arguments.size());
  benchmark::Initialize(&benchmark_argc, arguments.data());

  fs::create_directories(context.work);
  context.archive = context.work / archive_name;
  if (!fs::exists(context.archive)) generate_archive(context.archive);
  context.self = fs::read_symlink("/proc/self/exe").string();
  context.server.emplace(context.archive);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (context.baseline && context.ours) {
    std::printf(
        "\narchive %.2f GiB, %d files; wall ratio install_game / (curl + unzip) = %.2f "
        "(target <= 0.80); install_game peak RSS %.1f MiB (target <= 64)\n",
        static_cast<double>(fs::file_size(context.archive)) / (1 << 30), file_count + 1,
        context.ours->seconds / context.baseline->seconds, context.ours->peak_rss_mib);
  }
  context.server.reset();
  return 0;
}
