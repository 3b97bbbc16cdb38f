/*
 * Parses the query parameters of a row request into a RowQuery. parse_row_query dispatches each
 * parameter by key: select goes through parse_select, which splits at top-level commas and
 * recurses through parse_item into each embedded relation; order, limit, offset, columns and
 * on_conflict have their own parsers, and any other key is read as a column filter by
 * parse_filter. check_embedding walks a parsed select afterwards to bound how many relations it
 * embeds and how deep they nest. Every failure comes back as a QueryError.
 */
#include "backend/rest/query.h"

#include <algorithm>
#include <charconv>

namespace kivora::backend {
namespace {

QueryError syntax_error(std::string_view what, std::string_view text) {
  // The message quotes the parameter and its text, e.g. "failed to parse select (a,,b)" with the
  // quotes included.
  return QueryError{"\"failed to parse " + std::string(what) + " (" + std::string(text) + ")\"",
                    "unexpected input"};
}

std::string trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// A name as the query language allows it: no separators, no quotes, no control characters.
bool valid_name(std::string_view name) {
  // 63 is PostgreSQL's identifier length; spaces inside a name and bytes from 0x80 up, as in UTF-8
  // names, are accepted.
  if (name.empty() || name.size() > 63) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == ',' || c == '(' || c == ')' || c == '"' || c == ':' ||
        c == '!' || c == '.' || c == '*') {
      return false;
    }
  }
  return true;
}

// Splits `text` at commas outside parentheses.
Result<std::vector<std::string_view>, QueryError> split_top_level(std::string_view text,
                                                                  std::string_view what) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    // A ')' without an opener fails at once and an unclosed '(' after the loop; a,(b,c),d gives a,
    // (b,c) and d, and a trailing comma leaves an empty last part.
    if (text[i] == ')' && --depth < 0) return fail(syntax_error(what, text));
    if (text[i] == ',' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth != 0) return fail(syntax_error(what, text));
  parts.push_back(text.substr(start));
  return parts;
}

Result<SelectItem, QueryError> parse_item(std::string_view text, std::string_view whole) {
  SelectItem item;
  std::string_view head = text;
  std::string_view inside;
  bool embedded = false;
  // Only the first '(' splits the item: for a:games!fk(id,name) the head is a:games!fk and the
  // inside is id,name.
  if (const std::size_t open = text.find('('); open != std::string_view::npos) {
    if (text.back() != ')') return fail(syntax_error("select", whole));
    head = text.substr(0, open);
    inside = text.substr(open + 1, text.size() - open - 2);
    embedded = true;
  }
  if (head.find("::") != std::string_view::npos || head.find("->") != std::string_view::npos) {
    return fail(QueryError{"casts and JSON paths are not supported in select", std::string(head)});
  }
  // The alias ends at the first colon, so a:b:c gives alias a and name b:c, which then fails
  // valid_name.
  if (const std::size_t colon = head.find(':'); colon != std::string_view::npos) {
    item.alias = trim(head.substr(0, colon));
    head = head.substr(colon + 1);
    if (!valid_name(item.alias)) return fail(syntax_error("select", whole));
  }
  // Hints are allowed only on embeds; each '!'-separated word is inner, left or a single
  // relationship name, so games!inner!fk sets both, and of inner and left the last one wins.
  if (const std::size_t bang = head.find('!'); bang != std::string_view::npos) {
    std::string_view hints = head.substr(bang + 1);
    head = head.substr(0, bang);
    if (!embedded) return fail(syntax_error("select", whole));
    while (!hints.empty()) {
      const std::size_t next = hints.find('!');
      const std::string hint = trim(hints.substr(0, next));
      hints = next == std::string_view::npos ? std::string_view{} : hints.substr(next + 1);
      if (hint == "inner") {
        item.inner = true;
      } else if (hint == "left") {
        item.inner = false;
      } else if (valid_name(hint) && item.hint.empty()) {
        item.hint = hint;
      } else {
        return fail(syntax_error("select", whole));
      }
    }
  }
  item.name = trim(head);
  // A bare * selects every column; an aliased or parenthesised * fails valid_name below, since '*'
  // is refused there.
  if (item.name == "*" && !embedded && item.alias.empty()) {
    item.kind = SelectItem::Kind::all_columns;
    return item;
  }
  if (!valid_name(item.name)) return fail(syntax_error("select", whole));
  if (!embedded) {
    item.kind = SelectItem::Kind::column;
    return item;
  }
  item.kind = SelectItem::Kind::embed;
  // The inside is parsed as a whole select list, so empty parentheses give an embed with no
  // children.
  auto children = parse_select(inside);
  if (!children) return fail(std::move(children).error());
  item.children = std::move(*children);
  return item;
}

bool parse_count(std::string_view text, std::uint64_t& out) {
  // Unsigned from_chars accepts digits only, so a sign, a space, trailing text or a value beyond
  // the uint64 range fails.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The list of `in.(a,"b,c",d)`: values holding a comma or parenthesis come double-quoted,
// with backslash escapes; unquoted values are taken as they are, quotes included.
Result<std::vector<std::string>, QueryError> parse_list(std::string_view text,
                                                        std::string_view whole) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    return fail(syntax_error("filter", whole));
  }
  text = text.substr(1, text.size() - 2);
  std::vector<std::string> values;
  // in.() yields no values, and in.(a,) yields a and an empty string.
  if (text.empty()) return values;
  std::size_t i = 0;
  while (true) {
    std::string value;
    bool quoted = false;
    // in.(a,"b,c",d) yields a, b,c and d; for "ab"c the quote is not followed by a comma or the
    // end, so the value is read unquoted up to the next comma, quotes included.
    if (i < text.size() && text[i] == '"') {
      // Quoted only if a closing quote ends the value.
      std::string candidate;
      std::size_t j = i + 1;
      bool closed = false;
      for (; j < text.size(); ++j) {
        if (text[j] == '\\' && j + 1 < text.size()) {
          candidate.push_back(text[++j]);
        } else if (text[j] == '"') {
          closed = j + 1 == text.size() || text[j + 1] == ',';
          break;
        } else {
          candidate.push_back(text[j]);
        }
      }
      if (closed) {
        value = std::move(candidate);
        i = j + 1;
        quoted = true;
      }
    }
    if (!quoted) {
      const std::size_t comma = text.find(',', i);
      value = std::string(text.substr(i, comma == std::string_view::npos ? text.npos : comma - i));
      i = comma == std::string_view::npos ? text.size() : comma;
    }
    values.push_back(std::move(value));
    if (i >= text.size()) break;
    ++i;  // the comma
  }
  return values;
}

Result<void, QueryError> check_path(std::vector<std::string>& path,
                                    const std::vector<SelectItem>& items, std::size_t& embeds) {
  for (const SelectItem& item : items) {
    if (item.kind != SelectItem::Kind::embed) continue;
    std::string trail;
    for (const std::string& name : path) trail += name + " -> ";
    trail += item.name;
    // embeds is shared by reference through the recursion, so it counts every embed in the whole
    // tree, not per path.
    if (++embeds > kMaxEmbeds) {
      return fail(QueryError{
          "A request embeds at most " + std::to_string(kMaxEmbeds) + " relations", trail});
    }
    // The path starts with the table read, so embedding the table in itself is refused too.
    if (std::find(path.begin(), path.end(), item.name) != path.end()) {
      return fail(QueryError{"The relation '" + item.name + "' appears twice on one embedding path",
                             trail});
    }
    // With games -> a -> b -> c the path holds four names, so a further embed under c is refused:
    // three levels below the table read.
    if (path.size() >= kMaxEmbedDepth + 1) {
      return fail(QueryError{
          "Embedded relations nest at most " + std::to_string(kMaxEmbedDepth) + " levels deep",
          trail});
    }
    path.push_back(item.name);
    auto inner = check_path(path, item.children, embeds);
    // Popped before the error check, so sibling embeds see the path as it was.
    path.pop_back();
    if (!inner) return inner;
  }
  return {};
}

}  // namespace

Result<void, QueryError> check_embedding(const std::string& table,
                                         const std::vector<SelectItem>& select) {
  std::vector<std::string> path{table};
  std::size_t embeds = 0;
  return check_path(path, select, embeds);
}

Result<std::vector<SelectItem>, QueryError> parse_select(std::string_view text) {
  std::vector<SelectItem> items;
  if (trim(text).empty()) return items;
  auto parts = split_top_level(text, "select");
  if (!parts) return fail(std::move(parts).error());
  for (std::string_view part : *parts) {
    const std::string piece = trim(part);
    if (piece.empty()) return fail(syntax_error("select", text));
    auto item = parse_item(piece, text);
    if (!item) return fail(std::move(item).error());
    items.push_back(std::move(*item));
  }
  return items;
}

Result<Filter, QueryError> parse_filter(const std::string& column, std::string_view text) {
  Filter filter;
  filter.column = column;
  std::string_view rest = text;
  // not. can precede any operator, as in not.in.(1,2) or not.is.null.
  if (rest.starts_with("not.")) {
    filter.negated = true;
    rest.remove_prefix(4);
  }
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return fail(syntax_error("filter", text));
  const std::string_view op = rest.substr(0, dot);
  const std::string_view operand = rest.substr(dot + 1);
  static constexpr std::pair<std::string_view, FilterOp> kOps[] = {
      {"eq", FilterOp::eq},     {"neq", FilterOp::neq},     {"gt", FilterOp::gt},
      {"gte", FilterOp::gte},   {"lt", FilterOp::lt},       {"lte", FilterOp::lte},
      {"like", FilterOp::like}, {"ilike", FilterOp::ilike}, {"is", FilterOp::is},
      {"in", FilterOp::in}};
  bool known = false;
  // Names are compared whole, so neq never matches eq, and an unknown word fails below.
  for (const auto& [name, value] : kOps) {
    if (op == name) {
      filter.op = value;
      known = true;
    }
  }
  if (!known) return fail(syntax_error("filter", text));
  if (filter.op == FilterOp::in) {
    auto values = parse_list(operand, text);
    if (!values) return fail(std::move(values).error());
    filter.values = std::move(*values);
    return filter;
  }
  // Only these words are accepted for is; every other operator keeps the operand as raw text, dots
  // included, so eq.a.b has the value a.b.
  if (filter.op == FilterOp::is) {
    if (operand != "null" && operand != "not_null" && operand != "true" && operand != "false" &&
        operand != "unknown") {
      return fail(syntax_error("filter", text));
    }
  }
  filter.value = std::string(operand);
  return filter;
}

Result<std::vector<OrderTerm>, QueryError> parse_order(std::string_view text) {
  std::vector<OrderTerm> terms;
  auto parts = split_top_level(text, "order");
  if (!parts) return fail(std::move(parts).error());
  for (std::string_view part : *parts) {
    OrderTerm term;
    std::vector<std::string> pieces;
    std::string_view rest = part;
    while (true) {
      const std::size_t dot = rest.find('.');
      // Splits at every dot: name.desc.nullslast gives three pieces, and a fourth fails below.
      pieces.push_back(trim(rest.substr(0, dot)));
      if (dot == std::string_view::npos) break;
      rest = rest.substr(dot + 1);
    }
    // pieces always holds at least one entry, since the loop pushes before it checks for the last
    // dot.
    term.column = pieces[0];
    if (!valid_name(term.column) || pieces.size() > 3) return fail(syntax_error("order", text));
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      const std::string& word = pieces[i];
      if (word == "asc" && i == 1) {
        term.descending = false;
      } else if (word == "desc" && i == 1) {
        term.descending = true;
      } else if (word == "nullsfirst" && !term.nulls_first) {
        term.nulls_first = true;
      } else if (word == "nullslast" && !term.nulls_first) {
        term.nulls_first = false;
      } else {
        return fail(syntax_error("order", text));
      }
    }
    terms.push_back(std::move(term));
  }
  return terms;
}

Result<RowQuery, QueryError> parse_row_query(const std::vector<QueryParam>& params) {
  RowQuery query;
  // A repeated select, order, limit or offset replaces the earlier one, while columns, on_conflict
  // and filters accumulate across repeats.
  for (const QueryParam& param : params) {
    const std::string& key = param.key;
    if (key == "select") {
      // Parsing recurses per level, so the depth is bounded before anything is parsed.
      int depth = 0;
      int deepest = 0;
      for (char c : param.value) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        deepest = std::max(deepest, depth);
      }
      // a(b(c(d(e)))) reaches depth four and is refused here before any recursion.
      if (deepest > static_cast<int>(kMaxEmbedDepth)) {
        return fail(QueryError{
            "Embedded relations nest at most " + std::to_string(kMaxEmbedDepth) + " levels deep",
            "the select parameter nests " + std::to_string(deepest) + " levels"});
      }
      auto select = parse_select(param.value);
      if (!select) return fail(std::move(select).error());
      query.select = std::move(*select);
    } else if (key == "order") {
      auto order = parse_order(param.value);
      if (!order) return fail(std::move(order).error());
      query.order = std::move(*order);
    } else if (key == "limit" || key == "offset") {
      std::uint64_t value = 0;
      if (!parse_count(param.value, value)) return fail(syntax_error(key, param.value));
      (key == "limit" ? query.limit : query.offset) = value;
    } else if (key == "columns" || key == "on_conflict") {
      std::vector<std::string>& names = key == "columns" ? query.columns : query.on_conflict;
      auto parts = split_top_level(param.value, key);
      if (!parts) return fail(std::move(parts).error());
      for (std::string_view part : *parts) {
        std::string name = trim(part);
        // Double quotes around a name are removed before validation, which would otherwise refuse
        // them.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
          name = name.substr(1, name.size() - 2);
        }
        if (!valid_name(name)) return fail(syntax_error(key, param.value));
        names.push_back(std::move(name));
      }
    } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
      return fail(QueryError{"logical filter trees are not supported", key});
    } else {
      // A key holding a dot, as in profiles.name, fails valid_name and is reported as a filter on
      // an embedded resource.
      if (!valid_name(key)) {
        return fail(QueryError{"filters on embedded resources are not supported", key});
      }
      auto filter = parse_filter(key, param.value);
      if (!filter) return fail(std::move(filter).error());
      query.filters.push_back(std::move(*filter));
    }
  }
  return query;
}

}  // namespace kivora::backend
