/*
 * Dispatches the page's named commands to the games layer: each branch of invoke reads and checks
 * its JSON arguments, runs one game operation against the environment, and turns the result into
 * JSON, or gives nothing for an unknown name. Installs are tracked per game key in
 * RunningInstalls, where an install_game call takes a turn, a queued call waits on it and
 * cancel_install stops it. Games started by launch_game are handed to a GameWatch, whose exit
 * events pass through an EventOutlet so that a sink can be attached or replaced while watching
 * threads run. Progress events instead go to the sink given to each invoke call.
 */
#include "commands/handler.h"

#include <array>
#include <mutex>

#include "commands/running_installs.h"
#include "games/install.h"
#include "games/library.h"
#include "games/play_time.h"
#include "games/slug.h"

namespace kivora::commands {
namespace {

using games::InstalledGame;

// Every field of the installed game is copied under its snake_case name.
JsonResult to_json(const InstalledGame& game) {
  JsonResult object = JsonResult::object();
  object["game_id"] = game.game_id;
  object["slug"] = game.slug;
  object["title"] = game.title;
  object["version"] = game.version;
  object["install_dir"] = game.install_dir;
  object["executable"] = game.executable;
  object["cover_url"] = game.cover_url;
  return object;
}

// Reads the page's arguments in the order of the command's parameters; the first one missing or
// not a string rejects the call before the command runs.
template <std::size_t N>
Result<std::array<std::string, N>> read_arguments(std::string_view command,
                                                  const nlohmann::json* arguments,
                                                  const std::array<std::string_view, N>& keys) {
  // Values come back in the order of keys, so callers can unpack them with structured bindings.
  std::array<std::string, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    const std::string key(keys[i]);
    const std::string prefix =
        "invalid args `" + key + "` for command `" + std::string(command) + "`: ";
    // A null pointer, a non-object or an absent key all give the same "missing required key"
    // message, such as "invalid args `slug` for command `launch_game`: command launch_game missing
    // required key slug".
    if (arguments == nullptr || !arguments->is_object() || !arguments->contains(key)) {
      return fail(prefix + "command " + std::string(command) + " missing required key " + key);
    }
    try {
      // get<std::string> throws type_error for any non-string, null included, which the catch
      // turns into a failure.
      values[i] = arguments->at(key).get<std::string>();
    } catch (const nlohmann::json::type_error& e) {
      // The JSON library's own description, without its "[json.exception.type_error.N] " tag.
      const std::string_view what = e.what();
      // Example: a message "[json.exception.type_error.N] text" keeps only "text"; a message
      // without "] " is kept whole.
      const auto tag_end = what.find("] ");
      return fail(prefix +
                  std::string(tag_end == std::string_view::npos ? what : what.substr(tag_end + 2)));
    }
  }
  return values;
}

// An optional string argument: absent or null is none; any other kind is refused as above.
Result<std::string> read_optional_argument(std::string_view command,
                                           const nlohmann::json* arguments,
                                           const std::string& key) {
  // Absent or unreadable arguments give an empty string, so an install receives "" for each
  // optional value not sent.
  if (arguments == nullptr || !arguments->is_object()) return std::string();
  const auto found = arguments->find(key);
  if (found == arguments->end() || found->is_null()) return std::string();
  try {
    return found->get<std::string>();
  } catch (const nlohmann::json::type_error& e) {
    const std::string_view what = e.what();
    const auto tag_end = what.find("] ");
    return fail("invalid args `" + key + "` for command `" + std::string(command) + "`: " +
                std::string(tag_end == std::string_view::npos ? what : what.substr(tag_end + 2)));
  }
}

// An optional boolean argument: absent or null is false; any other kind is refused as above.
Result<bool> read_optional_flag(std::string_view command, const nlohmann::json* arguments,
                                const std::string& key) {
  if (arguments == nullptr || !arguments->is_object()) return false;
  const auto found = arguments->find(key);
  if (found == arguments->end() || found->is_null()) return false;
  // Unlike the string readers, the kind is checked first, and the message names the received kind
  // through type_name.
  if (!found->is_boolean()) {
    return fail("invalid args `" + key + "` for command `" + std::string(command) +
                "`: type must be boolean, but is " + std::string(found->type_name()));
  }
  return found->get<bool>();
}

// The game key an install_game or cancel_install call names, when its slug is a string.
std::optional<std::string> key_of(const nlohmann::json* arguments) {
  // Without a string slug no key is formed, so no turn is taken or waited on.
  if (arguments == nullptr || !arguments->is_object()) return std::nullopt;
  const auto slug = arguments->find("slug");
  if (slug == arguments->end() || !slug->is_string()) return std::nullopt;
  return games::safe_slug(slug->get_ref<const std::string&>());
}

JsonResult progress_detail(const std::string& slug, const games::InstallProgress& progress) {
  const std::optional<unsigned> percent = games::percent_of(progress);
  JsonResult detail = JsonResult::object();
  detail["slug"] = slug;
  // Every phase other than download is reported as "unpack".
  detail["phase"] =
      progress.phase == games::InstallProgress::Phase::download ? "download" : "unpack";
  detail["done"] = progress.done;
  // An unknown total and a percent that cannot be computed both go out as JSON null.
  detail["total"] = progress.total ? JsonResult(*progress.total) : JsonResult(nullptr);
  detail["percent"] = percent ? JsonResult(*percent) : JsonResult(nullptr);
  return detail;
}

JsonResult exit_detail(const games::GameExit& exit) {
  JsonResult detail = JsonResult::object();
  detail["slug"] = exit.slug;
  detail["code"] = exit.end.code;
  detail["seconds"] = exit.seconds;
  // explanation is null when the exit carries no failure text.
  detail["explanation"] = exit.failure ? JsonResult(*exit.failure) : JsonResult(nullptr);
  return detail;
}

JsonResult to_json(const games::GameActivity& activity) {
  JsonResult object = JsonResult::object();
  object["slug"] = activity.slug;
  object["seconds_played"] = activity.play_time.seconds_played;
  // A game never played has null instead of a time; otherwise the time is rendered by
  // games::iso_utc.
  object["last_played_at"] = activity.play_time.last_played_at
                                 ? JsonResult(games::iso_utc(*activity.play_time.last_played_at))
                                 : JsonResult(nullptr);
  object["running"] = activity.running;
  return object;
}

Result<JsonResult> answer(Status status) {
  // A failed status becomes the command's error; success answers JSON null.
  if (!status) return fail(std::move(status).error());
  return JsonResult(nullptr);
}

}  // namespace

// The sink of the events outside any command's run, changed while watching threads may use it.
class EventOutlet {
 public:
  void attach(EventSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }
  // Holds the lock while the sink runs, so that attach waits for a call in progress.
  void publish(std::string_view name, const JsonResult& detail) {
    std::lock_guard lock(mutex_);
    // An event published before any sink is attached, or after an empty one, is dropped.
    if (sink_) sink_(name, detail);
  }

 private:
  std::mutex mutex_;
  EventSink sink_;
};

Handler::Handler(games::Environment environment)
    : environment_(std::move(environment)),
      installs_(std::make_unique<RunningInstalls>()),
      outlet_(std::make_unique<EventOutlet>()),
      watch_(std::make_unique<games::GameWatch>(
          environment_, [outlet = outlet_.get()](const games::GameExit& exit) {
            // The lambda holds the outlet's heap address rather than this handler, so it stays
            // valid when the handler is moved.
            outlet->publish(game_exited_event, exit_detail(exit));
          })) {}
// Moves the owning pointers, so the outlet, watch and install registry keep their addresses.
Handler::Handler(Handler&&) noexcept = default;
Handler& Handler::operator=(Handler&& other) noexcept {
  watch_.reset();  // its threads end before the outlet they publish to goes
  environment_ = std::move(other.environment_);
  installs_ = std::move(other.installs_);
  // The old outlet is destroyed here, after the old watch has already ended.
  outlet_ = std::move(other.outlet_);
  watch_ = std::move(other.watch_);
  return *this;
}
Handler::~Handler() = default;

bool Handler::answers_at_once(std::string_view name) {
  // True only for cancel_install.
  return name == "cancel_install";
}

void Handler::queued(std::string_view name, const nlohmann::json* arguments) const {
  if (name != "install_game") return;
  // Only install_game calls with a string slug wait, and on the same key that invoke later starts
  // a turn for.
  if (const std::optional<std::string> key = key_of(arguments)) installs_->wait(*key);
}

Handler Handler::for_current_user() {
  return Handler(games::Environment::for_current_user());
}

std::optional<Result<JsonResult>> Handler::invoke(std::string_view name,
                                                  const nlohmann::json* arguments,
                                                  const EventSink& events) const {
  if (name == "list_installed_games") {
    JsonResult list = JsonResult::array();
    // A failure of the listing ends the command with that error.
    for (const InstalledGame& game : KIVORA_TRY(games::list_installed_games(environment_))) {
      list.push_back(to_json(game));
    }
    return Result<JsonResult>(std::move(list));
  }
  if (name == "install_game") {
    // The turn is taken first, so that a queued call leaves the waiting ones however it ends.
    const std::optional<std::string> key = key_of(arguments);
    const std::unique_ptr<RunningInstalls::Turn> turn = key ? installs_->start(*key) : nullptr;
    constexpr std::array<std::string_view, 6> keys = {"signedUrl", "slug",   "title",
                                                      "version",   "gameId", "coverUrl"};
    auto values = KIVORA_TRY(read_arguments(name, arguments, keys));
    const std::string sha256 = KIVORA_TRY(read_optional_argument(name, arguments, "sha256"));
    const std::string launch_path =
        KIVORA_TRY(read_optional_argument(name, arguments, "launchPath"));
    const std::string manifest = KIVORA_TRY(read_optional_argument(name, arguments, "manifest"));
    const std::string manifest_sha256 =
        KIVORA_TRY(read_optional_argument(name, arguments, "manifestSha256"));
    // The bindings follow the order of keys: signedUrl, slug, title, version, gameId, coverUrl.
    auto& [signed_url, slug, title, version, game_id, cover_url] = values;

    // read_arguments has by now required slug to be a string, so key_of formed a key and a turn
    // was started for it.
    games::InstallControl control{.stop = turn->stop()};
    if (events) {
      // events and slug are held by reference and live only until invoke returns; without a sink
      // no progress is reported.
      control.progress = [&events, &slug](const games::InstallProgress& progress) {
        events(install_progress_event, progress_detail(slug, progress));
      };
    }
    // The optional values are passed as read, so an absent sha256, launchPath, manifest or
    // manifestSha256 arrives empty.
    const InstalledGame game = KIVORA_TRY(games::install_game(
        environment_,
        {signed_url, slug, title, version, game_id, cover_url, sha256, launch_path, manifest,
         manifest_sha256},
        control));
    return Result<JsonResult>(to_json(game));
  }
  if (name == "cancel_install") {
    const auto values =
        KIVORA_TRY(read_arguments(name, arguments, std::array<std::string_view, 1>{"slug"}));
    // safe_slug forms the key the same way key_of does for install_game, so the cancel reaches
    // that install's turn.
    installs_->cancel(games::safe_slug(values[0]));
    return Result<JsonResult>(JsonResult(nullptr));
  }
  if (name == "launch_game") {
    const auto values =
        KIVORA_TRY(read_arguments(name, arguments, std::array<std::string_view, 1>{"slug"}));
    // The launch result goes to the watch, whose exit later reaches the attached sink as a
    // game_exited event.
    watch_->watch(KIVORA_TRY(games::launch_game(environment_, values[0])));
    return Result<JsonResult>(JsonResult(nullptr));
  }
  if (name == "uninstall_game") {
    const auto values =
        KIVORA_TRY(read_arguments(name, arguments, std::array<std::string_view, 1>{"slug"}));
    // keepPlayerFiles is false when absent or null.
    const bool keep = KIVORA_TRY(read_optional_flag(name, arguments, "keepPlayerFiles"));
    return answer(games::uninstall_game(environment_, values[0], keep));
  }
  if (name == "open_game_folder") {
    const auto values =
        KIVORA_TRY(read_arguments(name, arguments, std::array<std::string_view, 1>{"slug"}));
    return answer(games::open_game_folder(environment_, values[0]));
  }
  if (name == "player_files") {
    const auto values =
        KIVORA_TRY(read_arguments(name, arguments, std::array<std::string_view, 1>{"slug"}));
    const games::PlayerFiles found = KIVORA_TRY(games::player_files(environment_, values[0]));
    JsonResult object = JsonResult::object();
    object["files"] = found.files;
    object["bytes"] = found.bytes;
    return Result<JsonResult>(std::move(object));
  }
  if (name == "game_activity") {
    JsonResult list = JsonResult::array();
    for (const games::GameActivity& activity : KIVORA_TRY(games::game_activity(environment_))) {
      list.push_back(to_json(activity));
    }
    return Result<JsonResult>(std::move(list));
  }
  // No command of that name; the caller can report it with unknown_command_error.
  return std::nullopt;
}

void Handler::attach_events(EventSink sink) const {
  // The method is const but replaces the sink through the owned outlet.
  outlet_->attach(std::move(sink));
}

void Handler::wait_for_launched_games() const {
  // Returns once the watch reports that every launched game has ended.
  watch_->wait_until_all_ended();
}

std::string unknown_command_error(std::string_view name) {
  // Example: "command foo not found".
  return "command " + std::string(name) + " not found";
}

}  // namespace kivora::commands
