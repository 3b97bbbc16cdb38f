// Installs a generated game build of about 1 GiB in about 2,000 files from a server on 127.0.0.1,
// and in the same run does the same with `curl -o file && unzip -q file` on the same archive:
// wall time and peak resident memory of each, measured on a child process. The installation runs
// three ways, through the command handler as the window runs it: plain, with its progress events
// (each serialised as for the page), and with progress and the archive's SHA-256 checked. The
// runs are interleaved round by round so that a slow moment of the machine hits them alike.
//
//   kivora_install_benchmark [--work-dir DIR] [--rounds N]
//
// Then updates: with the first build installed, the installation of a second build in which one
// file in ten changed, given the release's manifest (only the changed entries travel), against
// the same update with the archive's SHA-256 alone (the whole archive travels), and the same build
// again; bytes served and wall time of each. And the cost of checking every entry against the
// manifest while unpacking, beside the installation with progress and no check at all.
//
// The archives are generated once into the work folder (default $TMPDIR/kivora-benchmark) and
// reused by later runs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/handler.h"
#include "games/environment.h"
#include "platform/sha256.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int file_count = 2000;
constexpr std::uint64_t average_file_size = 512 * 1024;
constexpr std::string_view served_prefix = "/storage/v1/object/sign/game-builds/bench/";

// Deterministic content for one file of the build: even files are incompressible (textures,
// audio), odd ones compress about 2:1 (scripts, text, level data).
// In the second build (variant 1), one file in ten differs.
class FileContent {
 public:
  FileContent(int index, int variant)
      : state_(0x9E3779B97F4A7C15ULL *
               (static_cast<std::uint64_t>(index + 1) +
                (variant == 1 && index % 10 == 0 ? 1'000'003ULL : 0))),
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
  int variant;
  std::optional<FileContent> content;
};

zip_int64_t generated_source(void* state, void* data, zip_uint64_t length,
                             zip_source_cmd_t command) {
  auto& file = *static_cast<GeneratedFile*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      file.content.emplace(file.index, file.variant);
      return 0;
    case ZIP_SOURCE_READ:
      return static_cast<zip_int64_t>(file.content->read(static_cast<char*>(data), length));
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = FileContent(file.index, file.variant).size();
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

void generate_archive(const fs::path& path, int variant) {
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
    add(name, zip_source_function(archive, generated_source,
                                  new GeneratedFile{i, variant, std::nullopt}));
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write the archive");
  fs::rename(partial, path);
}

// Serves archives from disk in bounded chunks, with ranges and an ETag as a storage service does,
// and counts the bytes of the bodies it sends.
class ArchiveServer {
 public:
  explicit ArchiveServer(const std::vector<fs::path>& archives) {
    for (const fs::path& archive : archives) {
      const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
      const std::uint64_t size = fs::file_size(archive);
      const std::string name = archive.filename().string();
      fds_.push_back(fd);
      server_.Get(std::string(served_prefix) + name,
                  [this, fd, size, name](const httplib::Request&, httplib::Response& response) {
                    response.set_header("ETag", "\"" + name + "\"");
                    response.set_content_provider(
                        size, "application/zip",
                        [this, fd](std::size_t offset, std::size_t length,
                                   httplib::DataSink& sink) {
                          std::vector<char> buffer(std::min<std::size_t>(length, 256 * 1024));
                          const ssize_t read = ::pread(fd, buffer.data(), buffer.size(),
                                                       static_cast<off_t>(offset));
                          served_ += read > 0 ? static_cast<std::uint64_t>(read) : 0;
                          return read > 0 &&
                                 sink.write(buffer.data(), static_cast<std::size_t>(read));
                        });
                  });
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ArchiveServer() {
    server_.stop();
    thread_.join();
    for (const int fd : fds_) ::close(fd);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const fs::path& archive) const {
    return origin() + std::string(served_prefix) + archive.filename().string() + "?token=bench";
  }
  std::uint64_t served() const { return served_; }

 private:
  std::vector<int> fds_;
  std::atomic<std::uint64_t> served_{0};
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Measured {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system, the program and its children
  double peak_rss_mib = 0;
  bool succeeded = false;
};

// Runs a program to its end under GNU time, which reports the peak RSS of the program and of the
// children it waited for (curl, unzip). The kernel's figure for a process spawned straight from
// this one would start at this process's own peak.
Measured run(const std::vector<std::string>& command, const fs::path& rss_file) {
  std::vector<std::string> words = {"/usr/bin/time", "-f", "%M %U %S", "-o", rss_file.string()};
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  waitpid(child, &status, 0);
  Measured measured;
  measured.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measured.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  double kib = 0, user = 0, system = 0;
  std::ifstream(rss_file) >> kib >> user >> system;
  measured.peak_rss_mib = kib / 1024.0;
  measured.cpu_seconds = user + system;
  return measured;
}

// The SHA-256 of the archive, computed once and kept beside it.
std::string archive_digest(const fs::path& archive) {
  const fs::path kept = fs::path(archive) += ".sha256";
  if (std::ifstream in(kept); in) {
    std::string digest;
    if (in >> digest && digest.size() == 64) return digest;
  }
  kivora::platform::Sha256 hash;
  std::ifstream file(archive, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount()) {
    hash.update({buffer.data(), static_cast<std::size_t>(file.gcount())});
  }
  const std::string digest = hash.hex_digest();
  std::ofstream(kept) << digest;
  return digest;
}

// The release manifest of an archive, as the page makes it: each file entry in order with its
// size and the SHA-256 of its bytes. Computed once and kept beside the archive.
std::string archive_manifest(const fs::path& archive) {
  const fs::path kept = fs::path(archive) += ".manifest.json";
  if (fs::exists(kept)) {
    std::ifstream in(kept, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) throw std::runtime_error("cannot open the archive");
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  std::vector<char> buffer(1 << 20);
  for (zip_int64_t index = 0; index < zip_get_num_entries(zip, 0); ++index) {
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
    kivora::platform::Sha256 hash;
    std::uint64_t size = 0;
    for (zip_int64_t read; (read = zip_fread(file, buffer.data(), buffer.size())) > 0;) {
      hash.update({buffer.data(), static_cast<std::size_t>(read)});
      size += static_cast<std::uint64_t>(read);
    }
    zip_fclose(file);
    files.push_back({{"path", zip_get_name(zip, static_cast<zip_uint64_t>(index), 0)},
                     {"size", size},
                     {"sha256", hash.hex_digest()}});
  }
  zip_discard(zip);
  const std::string text = nlohmann::ordered_json{{"files", files}}.dump();
  std::ofstream(kept, std::ios::binary) << text;
  return text;
}

std::string sha256_hex(std::string_view text) {
  kivora::platform::Sha256 hash;
  hash.update(text);
  return hash.hex_digest();
}

// The installation itself, in a process of its own so that its peak RSS is its own.
// argv: mode data-folder desktop-folder backend-origin address sha256 manifest-file
// Modes: plain (nothing but the install), progress (with its events), hash (progress and the
// archive's SHA-256), manifest (progress, the SHA-256 and the manifest, as the page asks).
int install(char** argv) {
  const std::string_view mode = argv[0];
  kivora::commands::Handler handler(
      kivora::games::Environment::with_folders(argv[1], argv[2], argv[3]));
  nlohmann::json arguments = {{"signedUrl", argv[4]}, {"slug", "bench"},   {"title", "Benchmark"},
                              {"version", "1"},       {"gameId", "bench"}, {"coverUrl", ""}};
  if (mode == "hash" || mode == "manifest") arguments["sha256"] = argv[5];
  if (mode == "manifest") {
    std::ifstream in(argv[6], std::ios::binary);
    const std::string manifest(std::istreambuf_iterator<char>(in), {});
    arguments["manifest"] = manifest;
    arguments["manifestSha256"] = sha256_hex(manifest);
  }
  // Each event serialised as the page receives it; what the page does then is not ours.
  std::size_t events = 0;
  std::size_t bytes = 0;
  kivora::commands::EventSink sink;
  if (mode != "plain") {
    sink = [&](std::string_view name, const kivora::commands::JsonResult& detail) {
      ++events;
      bytes += kivora::commands::JsonResult{{"name", name}, {"detail", detail}}.dump().size();
    };
  }
  const auto installed = handler.invoke("install_game", &arguments, sink);
  if (!installed || !*installed) {
    std::cerr << (installed ? installed->error() : "unknown command") << '\n';
    return 1;
  }
  if (mode != "plain") std::cerr << events << " events, " << bytes << " bytes\n";
  return 0;
}

struct Way {
  std::string name;
  std::string mode;  // empty: curl + unzip
  std::vector<Measured> runs;
};

// An update of the installed first build: the build it installs and how it is asked.
struct Update {
  std::string name;
  int build;         // 0: the first build again, 1: the second
  std::string mode;  // manifest: as the page asks; hash: the archive's SHA-256 alone
  std::vector<Measured> runs;
  std::vector<double> served;  // bytes served ÷ the archive's size
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The median of one figure over the runs.
double median(const std::vector<Measured>& runs, double Measured::*figure) {
  std::vector<double> values;
  for (const Measured& measured : runs) values.push_back(measured.*figure);
  return median(std::move(values));
}

double peak_rss(const std::vector<Measured>& runs) {
  double peak = 0;
  for (const Measured& measured : runs) peak = std::max(peak, measured.peak_rss_mib);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 9 && std::string_view(argv[1]) == "--install") return install(argv + 2);

  const char* temp = std::getenv("TMPDIR");
  fs::path work = fs::path(temp != nullptr && *temp != '\0' ? temp : "/tmp") / "kivora-benchmark";
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--work-dir" && i + 1 < argc) {
      work = argv[++i];
    } else if (argument == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--help") {
      std::cout << "Usage: kivora_install_benchmark [--work-dir DIR] [--rounds N]\n\n"
                   "Installs a generated build of about 1 GiB in 2,000 files from a server on\n"
                   "127.0.0.1 and compares wall time and peak RSS with curl -o file && unzip -q\n"
                   "file on the same archive; the installation also runs with its progress\n"
                   "events, with progress and the archive's SHA-256 checked, and with every\n"
                   "entry checked against the release's manifest. Then updates of the installed\n"
                   "build to a second one where a file in ten changed: bytes served and wall\n"
                   "time, fetching only the changed entries against the whole archive. Each way\n"
                   "runs N times (default 3), interleaved. The archives are generated once into\n"
                   "DIR (default $TMPDIR/kivora-benchmark).\n";
      return 0;
    } else {
      std::cerr << "kivora_install_benchmark: unknown argument " << argument << "\n";
      return 2;
    }
  }

  fs::create_directories(work);
  const std::vector<fs::path> archives = {work / "build-v1.zip", work / "build-v2.zip"};
  std::vector<std::string> digests;
  std::vector<fs::path> manifests;
  for (std::size_t variant = 0; variant < archives.size(); ++variant) {
    if (!fs::exists(archives[variant])) {
      generate_archive(archives[variant], static_cast<int>(variant));
    }
    digests.push_back(archive_digest(archives[variant]));
    archive_manifest(archives[variant]);
    manifests.push_back(fs::path(archives[variant]) += ".manifest.json");
  }
  const fs::path& archive = archives[0];
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  ArchiveServer server(archives);
  const auto install_run = [&](const std::string& mode, const fs::path& output, int build) {
    return run({self, "--install", mode, (output / "data").string(), (output / "Desktop").string(),
                server.origin(), server.url(archives[build]), digests[build],
                manifests[build].string()},
               work / "rss");
  };

  std::vector<Way> ways = {{"curl -o file && unzip -q file", "", {}},
                           {"install_game", "plain", {}},
                           {"install_game + progress", "progress", {}},
                           {"install_game + progress + sha256", "hash", {}},
                           {"install_game + progress + manifest", "manifest", {}}};
  std::vector<Update> updates = {
      {"update, a file in ten changed", 1, "manifest", {}, {}},
      {"update, whole archive (sha256 only)", 1, "hash", {}, {}},
      {"update, nothing changed", 0, "manifest", {}, {}}};
  for (int round = 1; round <= rounds; ++round) {
    for (Way& way : ways) {
      // Each run starts with no pending writes and an empty output folder.
      const fs::path output = work / "output";
      fs::remove_all(output);
      fs::create_directories(output);
      ::sync();
      const Measured measured =
          way.mode.empty()
              ? run({"sh", "-c", "curl -s -f -o \"$1\" \"$2\" && unzip -q \"$1\" -d \"$3\"", "sh",
                     (output / "build.zip").string(), server.url(archive),
                     (output / "game").string()},
                    work / "rss")
              : install_run(way.mode, output, 0);
      fs::remove_all(output);
      if (!measured.succeeded) {
        std::cerr << way.name << " failed\n";
        return 1;
      }
      std::printf("round %d  %-34s %6.2f s wall %6.2f s CPU %6.1f MiB\n", round, way.name.c_str(),
                  measured.seconds, measured.cpu_seconds, measured.peak_rss_mib);
      std::fflush(stdout);
      way.runs.push_back(measured);
    }
    for (Update& update : updates) {
      const fs::path output = work / "output";
      fs::remove_all(output);
      fs::create_directories(output);
      if (!install_run("manifest", output, 0).succeeded) {
        std::cerr << "the first build could not be installed\n";
        return 1;
      }
      ::sync();
      const std::uint64_t before = server.served();
      const Measured measured = install_run(update.mode, output, update.build);
      const double served = static_cast<double>(server.served() - before) /
                            static_cast<double>(fs::file_size(archives[update.build]));
      fs::remove_all(output);
      if (!measured.succeeded) {
        std::cerr << update.name << " failed\n";
        return 1;
      }
      std::printf("round %d  %-34s %6.2f s wall %6.2f s CPU %6.1f MiB %7.2f %% served\n", round,
                  update.name.c_str(), measured.seconds, measured.cpu_seconds,
                  measured.peak_rss_mib, served * 100);
      std::fflush(stdout);
      update.runs.push_back(measured);
      update.served.push_back(served);
    }
  }

  std::printf("\narchive %.2f GiB, %d files; medians of %d rounds\n\n",
              static_cast<double>(fs::file_size(archive)) / (1 << 30), file_count + 1, rounds);
  std::printf("%-34s %10s %10s %10s\n", "", "wall", "CPU", "peak RSS");
  for (const Way& way : ways) {
    std::printf("%-34s %8.2f s %8.2f s %6.1f MiB\n", way.name.c_str(),
                median(way.runs, &Measured::seconds), median(way.runs, &Measured::cpu_seconds),
                peak_rss(way.runs));
  }
  const auto cost = [&](const Way& way, double Measured::*figure) {
    return (median(way.runs, figure) / median(ways[1].runs, figure) - 1) * 100;
  };
  std::printf("\n%-34s %10s %10s %10s %10s\n", "", "wall", "CPU", "peak RSS", "served");
  for (const Update& update : updates) {
    std::printf("%-34s %8.2f s %8.2f s %6.1f MiB %8.2f %%\n", update.name.c_str(),
                median(update.runs, &Measured::seconds),
                median(update.runs, &Measured::cpu_seconds), peak_rss(update.runs),
                median(update.served) * 100);
  }
  std::printf(
      "\nupdate fetching the changed entries: %.2f of the whole archive's wall time; served "
      "%.1f %% of the archive (target <= 25 %%), nothing changed %.2f %% (target <= 1 %%)\n"
      "every entry checked against the manifest, beside progress alone (target within 5 %%): "
      "%+.1f %% wall, %+.1f %% CPU\n",
      median(updates[0].runs, &Measured::seconds) / median(updates[1].runs, &Measured::seconds),
      median(updates[0].served) * 100, median(updates[2].served) * 100,
      (median(ways[4].runs, &Measured::seconds) / median(ways[2].runs, &Measured::seconds) - 1) *
          100,
      (median(ways[4].runs, &Measured::cpu_seconds) / median(ways[2].runs, &Measured::cpu_seconds) -
       1) *
          100);
  std::printf(
      "\ninstall_game / (curl + unzip) = %.2f (target <= 0.80); peak RSS %.1f MiB (target <= 64)\n"
      "beside the plain install (target within 5 %%): progress %+.1f %% wall, %+.1f %% CPU; "
      "progress + sha256 %+.1f %% wall, %+.1f %% CPU\n",
      median(ways[1].runs, &Measured::seconds) / median(ways[0].runs, &Measured::seconds),
      peak_rss(ways[3].runs), cost(ways[2], &Measured::seconds),
      cost(ways[2], &Measured::cpu_seconds), cost(ways[3], &Measured::seconds),
      cost(ways[3], &Measured::cpu_seconds));
  return 0;
}
