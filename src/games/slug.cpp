/*
 * Reduces a slug to ASCII letters, digits, '-' and '_', stopping at 64 kept bytes: "Mon Jeu!"
 * gives "MonJeu".
 */
#include "games/slug.h"

namespace kivora::games {

std::string safe_slug(std::string_view slug) {
  constexpr std::size_t longest = 64;
  std::string key;
  for (const char c : slug) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!kept) continue;
    key += c;
    if (key.size() == longest) break;
  }
  return key.empty() ? "game" : key;
}

}  // namespace kivora::games
