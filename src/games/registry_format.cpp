/*
 * Writes the registry in a fixed layout with its own string escaping, and reads it through
 * nlohmann's event interface so that every failure can name a line and column. The `fields` table
 * drives both sides: it sets the output order and the keys each game object must have.
 * CountingIterator counts the characters the library takes, and RegistryReader turns that count
 * into positions.
 */
#include "games/registry_format.h"

#include <array>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace kivora::games {
namespace {

using Field = std::string InstalledGame::*;

struct NamedField {
  std::string_view key;
  Field field;
};

// Each entry maps a JSON key to an InstalledGame string member; its order is the written order and
// the order in which missing keys are checked.
constexpr std::array<NamedField, 7> fields = {{
    {"game_id", &InstalledGame::game_id},
    {"slug", &InstalledGame::slug},
    {"title", &InstalledGame::title},
    {"version", &InstalledGame::version},
    {"install_dir", &InstalledGame::install_dir},
    {"executable", &InstalledGame::executable},
    {"cover_url", &InstalledGame::cover_url},
}};

void append_string(std::string& out, std::string_view value) {
  constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char c : platform::utf8_lossy(value)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += hex[static_cast<unsigned char>(c) >> 4];
          out += hex[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Counts the characters the JSON reader has taken, so that the reader's callbacks can tell where
// in the text they are.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The count lives behind a pointer, so every copy the parser makes of the iterator adds to the
  // same total.
  CountingIterator(const char* position, std::size_t* consumed)
      : position_(position), consumed_(consumed) {}
  reference operator*() const { return *position_; }
  CountingIterator& operator++() {
    ++position_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // Equality compares positions only, so any copy reaching the end pointer stops the parser.
  bool operator==(const CountingIterator& other) const { return position_ == other.position_; }

 private:
  const char* position_;
  std::size_t* consumed_;
};

using Json = nlohmann::json;

// Builds the list from the reader's events and rejects any text that is not an array of
// complete game objects.
class RegistryReader final : public nlohmann::json_sax<Json> {
 public:
  // `consumed` refers to parse_registry's counter, which the iterators advance as the parser
  // reads.
  RegistryReader(std::string_view text, const std::size_t& consumed)
      : text_(text), consumed_(consumed) {}

  std::vector<InstalledGame> games;
  std::string error;

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("a boolean"); }
  // The reader has taken one character past a number to see where it ends.
  bool number_integer(number_integer_t) override { return scalar("a number", 1); }
  bool number_unsigned(number_unsigned_t) override { return scalar("a number", 1); }
  bool number_float(number_float_t, const string_t&) override { return scalar("a number", 1); }
  bool binary(binary_t&) override { return scalar("binary data"); }

  // Only a string inside a game object, with no unknown value being skipped, is read as a field. A
  // string under an unknown key is ignored, because current_field_ is null.
  bool string(string_t& value) override {
    if (skipped_depth_ > 0 || state_ != State::in_game) return scalar("a string");
    if (current_field_ != nullptr) game_.*current_field_ = value;
    return true;
  }

  // An object under an unknown key is skipped whole by counting depth. An object as a known
  // field's value is an error. A game object may start only directly inside the list.
  bool start_object(std::size_t) override {
    if (skipped_depth_ > 0 || (state_ == State::in_game && current_field_ == nullptr)) {
      ++skipped_depth_;
      return true;
    }
    if (state_ == State::in_game) return scalar("an object");
    if (state_ != State::in_list) return fail_here(expectation());
    state_ = State::in_game;
    game_ = {};
    seen_keys_.clear();
    return true;
  }

  // Duplicates are caught for unknown keys too. seen_keys_ is searched linearly, and its last
  // entry is the key that scalar names in its error.
  bool key(string_t& key) override {
    if (skipped_depth_ > 0) return true;
    for (const std::string& seen : seen_keys_) {
      if (seen == key) return fail_here("duplicate key `" + key + "`");
    }
    seen_keys_.push_back(key);
    current_field_ = nullptr;
    for (const NamedField& named : fields) {
      if (named.key == key) current_field_ = named.field;
    }
    return true;
  }

  // Keys are checked in `fields` order, so the first missing one in that order is the one
  // reported.
  bool end_object() override {
    if (skipped_depth_ > 0) {
      --skipped_depth_;
      return true;
    }
    for (const NamedField& named : fields) {
      bool present = false;
      for (const std::string& seen : seen_keys_) present = present || seen == named.key;
      if (!present) return fail_here("missing key `" + std::string(named.key) + "`");
    }
    games.push_back(std::move(game_));
    state_ = State::in_list;
    return true;
  }

  bool start_array(std::size_t) override {
    // An array under an unknown key is skipped; otherwise the only array accepted is the outer
    // one, opened from before_list.
    if (skipped_depth_ > 0 || (state_ == State::in_game && current_field_ == nullptr)) {
      ++skipped_depth_;
      return true;
    }
    if (state_ == State::in_game) return scalar("an array");
    if (state_ != State::before_list) return fail_here(expectation());
    state_ = State::in_list;
    return true;
  }

  // With nested arrays either skipped or rejected, an unskipped close can only be the outer list.
  bool end_array() override {
    if (skipped_depth_ > 0) {
      --skipped_depth_;
      return true;
    }
    state_ = State::after_list;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The library's text without its "[json.exception.parse_error.N] " tag.
    const std::string_view what = e.what();
    const auto tag_end = what.find("] ");
    error = std::string(tag_end == std::string_view::npos ? what : what.substr(tag_end + 2));
    return false;
  }

 private:
  enum class State { before_list, in_list, in_game, after_list };

  // An unknown key's value is accepted and dropped. A known key's value that is not a string
  // fails, naming the key. Outside a game object, any scalar fails with what was expected there.
  bool scalar(std::string_view kind, std::size_t read_ahead = 0) {
    if (skipped_depth_ > 0) return true;
    if (state_ == State::in_game) {
      if (current_field_ == nullptr) return true;
      return fail_here("`" + seen_keys_.back() + "` must be a string, not " + std::string(kind),
                       read_ahead);
    }
    return fail_here(expectation(), read_ahead);
  }

  std::string expectation() const {
    return state_ == State::before_list ? "expected an array of games" : "expected a game object";
  }

  // The read-ahead is subtracted first. Lines are counted by the newlines before that position,
  // and the column is the distance from the character after the last of them.
  bool fail_here(const std::string& problem, std::size_t read_ahead = 0) {
    const std::size_t position = consumed_ - read_ahead;
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < position && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error = "invalid registry at line " + std::to_string(line) + ", column " +
            std::to_string(position - line_start) + ": " + problem;
    return false;
  }

  std::string_view text_;
  const std::size_t& consumed_;
  State state_ = State::before_list;
  InstalledGame game_;
  std::vector<std::string> seen_keys_;
  Field current_field_ = nullptr;
  int skipped_depth_ = 0;
};

}  // namespace

std::string format_registry(const std::vector<InstalledGame>& games) {
  // An empty list is written as `[]` with no line breaks.
  if (games.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < games.size(); ++i) {
    out += "  {\n";
    for (std::size_t f = 0; f < fields.size(); ++f) {
      out += "    ";
      append_string(out, fields[f].key);
      out += ": ";
      append_string(out, games[i].*fields[f].field);
      out += f + 1 < fields.size() ? ",\n" : "\n";
    }
    out += i + 1 < games.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

Result<std::vector<InstalledGame>> parse_registry(std::string_view text) {
  // The JSON library would skip a byte-order mark silently; the file format has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("invalid registry at line 1, column 1: byte-order mark before the array");
  }
  // The counter is declared before the reader and the iterators, so it outlives both.
  std::size_t consumed = 0;
  RegistryReader reader(text, consumed);
  // Strict mode makes the library reject any text after the array, through parse_error.
  const bool parsed = Json::sax_parse(CountingIterator(text.data(), &consumed),
                                      CountingIterator(text.data() + text.size(), &consumed),
                                      &reader, nlohmann::detail::input_format_t::json, true);
  // The error text comes from whichever of fail_here or parse_error stopped the parse.
  if (!parsed) return fail(std::move(reader.error));
  return std::move(reader.games);
}

}  // namespace kivora::games
