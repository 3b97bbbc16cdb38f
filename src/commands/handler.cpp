#include "commands/handler.h"

#include <array>

#include "games/install.h"
#include "games/library.h"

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

Result<JsonResult> answer(Status status) {
  if (!status) return fail(std::move(status).error());
  return JsonResult(nullptr);
}

}  // namespace

Handler::Handler(games::Environment environment) : environment_(std::move(environment)) {}

Handler Handler::for_current_user() {
  return Handler(games::Environment::for_current_user());
}

std::optional<Result<JsonResult>> Handler::invoke(std::string_view name,
                                                  const nlohmann::json* arguments) const {
  if (name == "list_installed_games") {
    Result<std::vector<InstalledGame>> games = games::list_installed_games(environment_);
    if (!games) return fail(std::move(games).error());
    JsonResult list = JsonResult::array();
    for (const InstalledGame& game : *games) list.push_back(to_json(game));
    return Result<JsonResult>(std::move(list));
  }
  if (name == "install_game") {
    constexpr std::array<std::string_view, 6> keys = {"signedUrl", "slug",   "title",
                                                      "version",   "gameId", "coverUrl"};
    auto values = read_arguments(name, arguments, keys);
    if (!values) return fail(std::move(values).error());
    auto& [signed_url, slug, title, version, game_id, cover_url] = *values;
    Result<InstalledGame> game =
        games::install_game(environment_, {signed_url, slug, title, version, game_id, cover_url});
    if (!game) return fail(std::move(game).error());
    return Result<JsonResult>(to_json(*game));
  }
  if (name == "launch_game" || name == "uninstall_game") {
    auto values = read_arguments(name, arguments, std::array<std::string_view, 1>{"slug"});
    if (!values) return fail(std::move(values).error());
    const std::string& slug = (*values)[0];
    return answer(name == "launch_game" ? games::launch_game(environment_, slug)
                                        : games::uninstall_game(environment_, slug));
  }
  return std::nullopt;
}

std::string unknown_command_error(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

}  // namespace kivora::commands
