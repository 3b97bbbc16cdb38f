/*
 * Rewrites a page's HTML in one pass for the content policy, copying it into PreparedPage::text.
 * Comments and stray "<" characters are copied unchanged. Start tags are parsed by read_start_tag,
 * and their attribute names are checked before any part of the tag is copied. Style elements and
 * scripts with src get a nonce attribute holding the matching placeholder. The content of script,
 * style, textarea and title passes through as raw text, and inline script texts are also collected
 * for hashing. End tags fall to the stray "<" case and reach the output as plain text.
 */
#include "assets/generator/html_nonces.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "assets/nonce_placeholders.h"

namespace kivora::assets {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  // Expects `prefix` already in lower case, since only the text side is lowered.
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

std::size_t find_nocase(std::string_view text, std::size_t from, std::string_view needle) {
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (starts_with_nocase(text, at, needle)) return at;
  }
  return std::string_view::npos;
}

std::string line_of(std::string_view text, std::size_t at) {
  // Lines count from 1: the number of newlines before `at`, plus one.
  return std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

struct Tag {
  std::string name;                     // lower case
  std::size_t name_end = 0;             // offset just after the name
  std::size_t end = 0;                  // offset just after the closing ">"
  std::vector<std::string> attributes;  // names, lower case
};

// Reads a start tag at `at` (which holds "<" followed by a letter), honouring quoted values.
std::optional<Tag> read_start_tag(std::string_view html, std::size_t at) {
  Tag tag;
  std::size_t i = at + 1;
  // The name stops at whitespace, ">" or "/", so "<br/>" gives the name br.
  while (i < html.size() && !is_space(html[i]) && html[i] != '>' && html[i] != '/') {
    tag.name.push_back(lower(html[i++]));
  }
  tag.name_end = i;
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    std::string name;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      name.push_back(lower(html[i++]));
    }
    // Valueless attributes such as async are recorded too.
    tag.attributes.push_back(std::move(name));
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        // A quoted value runs to the same quote character, so a ">" inside it does not end the
        // tag. With no closing quote, the tag counts as never closed.
        const std::size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        i = close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return std::nullopt;
}

bool has_attribute(const Tag& tag, std::string_view name) {
  return std::ranges::find(tag.attributes, name) != tag.attributes.end();
}

}  // namespace

Result<PreparedPage> prepare_page(std::string_view html) {
  PreparedPage page;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t open = html.find('<', i);
    // A "<" as the last character stops the scan, and the final append copies it.
    if (open == std::string_view::npos || open + 1 >= html.size()) break;
    page.text.append(html.substr(i, open - i));
    i = open;

    if (html.substr(open, 4) == "<!--") {
      const std::size_t close = html.find("-->", open + 4);
      // An unterminated comment runs to the end of the file.
      const std::size_t end = close == std::string_view::npos ? html.size() : close + 3;
      page.text.append(html.substr(open, end - open));
      i = end;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(html[open + 1]))) {
      page.text.push_back('<');
      i = open + 1;
      continue;
    }

    std::optional<Tag> tag = read_start_tag(html, open);
    if (!tag) return fail("line " + line_of(html, open) + ": a tag is never closed");
    for (const std::string& attribute : tag->attributes) {
      // Any name starting with on and longer than two characters is taken as an event handler, so
      // onclick fails while a bare on passes.
      if ((attribute.size() > 2 && attribute.starts_with("on")) || attribute == "style") {
        return fail("line " + line_of(html, open) + ": the attribute " + attribute + " of <" +
                    tag->name +
                    "> would be blocked by the content policy; attach handlers and styles from "
                    "the page script");
      }
    }

    const bool gets_nonce =
        tag->name == "style" || (tag->name == "script" && has_attribute(*tag, "src"));
    if (gets_nonce && has_attribute(*tag, "nonce")) {
      return fail("line " + line_of(html, open) + ": <" + tag->name +
                  "> already has a nonce; the build writes it");
    }
    // The placeholder goes right after the tag name: <script src=a.js> becomes <script
    // nonce="__KIVORA_SCRIPT_NONCE__" src=a.js>.
    page.text.append(html.substr(open, tag->name_end - open));
    if (gets_nonce) {
      const std::string_view placeholder =
          tag->name == "style" ? style_nonce_placeholder : script_nonce_placeholder;
      page.text.append(" nonce=\"").append(placeholder).append("\"");
    }
    page.text.append(html.substr(tag->name_end, tag->end - tag->name_end));
    i = tag->end;

    // Raw text elements: their content is not markup, up to the matching end tag.
    if (tag->name == "script" || tag->name == "style" || tag->name == "textarea" ||
        tag->name == "title") {
      const std::size_t close = find_nocase(html, i, "</" + tag->name);
      if (close == std::string_view::npos) {
        return fail("line " + line_of(html, open) + ": <" + tag->name + "> is never closed");
      }
      const std::string_view content = html.substr(i, close - i);
      if (tag->name == "script" && !has_attribute(*tag, "src")) {
        page.inline_scripts.emplace_back(content);
      }
      page.text.append(content);
      // Stopping at the end tag leaves it for the next pass, where it is copied as text.
      i = close;
    }
  }
  page.text.append(html.substr(std::min(i, html.size())));
  return page;
}

}  // namespace kivora::assets
