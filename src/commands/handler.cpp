#include "commands/handler.h"

#include <array>

#include "commands/running_installs.h"
#include "games/install.h"
#include "games/library.h"
#include "games/slug.h"

namespace kivora::commands {
namespace {

using games::InstalledGame;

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
  std::array<std::string, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    const std::string key(keys[i]);
    const std::string prefix =
        "invalid args `" + key + "` for command `" + std::string(command) + "`: ";
    if (arguments == nullptr || !arguments->is_object() || !arguments->contains(key)) {
      return fail(prefix + "command " + std::string(command) + " missing required key " + key);
    }
    try {
      values[i] = arguments->at(key).get<std::string>();
    } catch (const nlohmann::json::type_error& e) {
      // The JSON library's own description, without its "[json.exception.type_error.N] " tag.
      const std::string_view what = e.what();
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

// The game key an install_game or cancel_install call names, when its slug is a string.
std::optional<std::string> key_of(const nlohmann::json* arguments) {
  if (arguments == nullptr || !arguments->is_object()) return std::nullopt;
  const auto slug = arguments->find("slug");
  if (slug == arguments->end() || !slug->is_string()) return std::nullopt;
  return games::safe_slug(slug->get_ref<const std::string&>());
}

JsonResult progress_detail(const std::string& slug, const games::InstallProgress& progress) {
  const std::optional<unsigned> percent = games::percent_of(progress);
  JsonResult detail = JsonResult::object();
  detail["slug"] = slug;
  detail["phase"] =
      progress.phase == games::InstallProgress::Phase::download ? "download" : "unpack";
  detail["done"] = progress.done;
  detail["total"] = progress.total ? JsonResult(*progress.total) : JsonResult(nullptr);
  detail["percent"] = percent ? JsonResult(*percent) : JsonResult(nullptr);
  return detail;
}

Result<JsonResult> answer(Status status) {
  if (!status) return fail(std::move(status).error());
  return JsonResult(nullptr);
}

}  // namespace

Handler::Handler(games::Environment environment)
    : environment_(std::move(environment)), installs_(std::make_unique<RunningInstalls>()) {}
Handler::Handler(Handler&&) noexcept = default;
Handler& Handler::operator=(Handler&&) noexcept = default;
Handler::~Handler() = default;

bool Handler::answers_at_once(std::string_view name) {
  return name == "cancel_install";
}

void Handler::queued(std::string_view name, const nlohmann::json* arguments) const {
  if (name != "install_game") return;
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
    auto& [signed_url, slug, title, version, game_id, cover_url] = values;

    games::InstallControl control{.stop = turn->stop()};
    if (events) {
      control.progress = [&events, &slug](const games::InstallProgress& progress) {
        events(install_progress_event, progress_detail(slug, progress));
      };
    }
    const InstalledGame game = KIVORA_TRY(games::install_game(
        environment_, {signed_url, slug, title, version, game_id, cover_url, sha256}, control));
    return Result<JsonResult>(to_json(game));
  }
  if (name == "cancel_install") {
    const auto values =
        KIVORA_TRY(read_arguments(name, arguments, std::array<std::string_view, 1>{"slug"}));
    installs_->cancel(games::safe_slug(values[0]));
    return Result<JsonResult>(JsonResult(nullptr));
  }
  if (name == "launch_game" || name == "uninstall_game") {
    const auto values =
        KIVORA_TRY(read_arguments(name, arguments, std::array<std::string_view, 1>{"slug"}));
    const std::string& slug = values[0];
    return answer(name == "launch_game" ? games::launch_game(environment_, slug)
                                        : games::uninstall_game(environment_, slug));
  }
  return std::nullopt;
}

std::string unknown_command_error(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

}  // namespace kivora::commands
