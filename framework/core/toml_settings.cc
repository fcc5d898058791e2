#include "framework/core/toml_settings.h"

#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace framework::core {

namespace {

// Appends s lower-cased, as the "C" locale's tolower would (ASCII only),
// without a library call per character.
void appendLower(std::string& out, std::string_view s) {
  const size_t at = out.size();
  out.append(s);
  for (size_t i = at; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
}

std::string floatText(double d) {
  if (d != d) return "nan";
  if (d == std::numeric_limits<double>::infinity()) return "inf";
  if (d == -std::numeric_limits<double>::infinity()) return "-inf";
  std::string s = fmt::format("{}", d);
  // A float keeps a float's spelling, as it was written ("1.0", not "1").
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

template <class T>
std::string streamed(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// The text of a scalar node; nothing for tables and arrays.
std::optional<std::string> scalarText(const toml::node& n) {
  if (const auto* s = n.as_string()) return s->get();
  if (const auto* i = n.as_integer()) return std::to_string(i->get());
  if (const auto* f = n.as_floating_point()) return floatText(f->get());
  if (const auto* b = n.as_boolean()) return b->get() ? std::string("true") : std::string("false");
  if (const auto* d = n.as_date()) return streamed(d->get());
  if (const auto* t = n.as_time()) return streamed(t->get());
  if (const auto* dt = n.as_date_time()) return streamed(dt->get());
  return std::nullopt;
}

// `key` is the table's own key; it is extended for each member and given
// back as it was.
void flattenTable(const toml::table& t, std::string& key, TOMLSettings& out);

// An array's scalar items, nested arrays flattened; its table elements (at
// any depth of nesting, under the outer index) go under "<key>.<i>".
void arrayItems(const toml::array& a, const std::string& key, std::vector<std::string>& items, TOMLSettings& out,
                const std::string* table_key) {
  for (size_t i = 0; i < a.size(); ++i) {
    const toml::node& e = a[i];
    if (const auto* t = e.as_table()) {
      std::string element_key = table_key ? *table_key : key + "." + std::to_string(i);
      flattenTable(*t, element_key, out);
    } else if (const auto* nested = e.as_array()) {
      const std::string element_key = table_key ? *table_key : key + "." + std::to_string(i);
      arrayItems(*nested, key, items, out, &element_key);
    } else if (auto text = scalarText(e)) {
      items.push_back(std::move(*text));
    }
  }
}

void flattenNode(const toml::node& n, std::string& key, TOMLSettings& out) {
  if (const auto* t = n.as_table()) {
    flattenTable(*t, key, out);
    return;
  }
  TOMLSetting s;
  if (const auto* a = n.as_array()) {
    std::vector<std::string> items;
    arrayItems(*a, key, items, out, nullptr);
    s.Elements = a->size();
    s.AllTables = !a->empty();
    for (const toml::node& e : *a) s.AllTables = s.AllTables && e.is_table();
    if (!s.AllTables) {
      std::string joined;
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += items[i];
      }
      s.Text = std::move(joined);
    }
    s.Items = std::move(items);
  } else {
    s.Text = scalarText(n);
  }
  // toml++ keeps a table's members sorted, so the flat keys come nearly in
  // the map's order and the end is mostly the right place to try first. A
  // later key of the same lower-cased name replaces the earlier one.
  out.insert_or_assign(out.end(), key, std::move(s));
}

void flattenTable(const toml::table& t, std::string& key, TOMLSettings& out) {
  const size_t at = key.size();
  for (const auto& [k, v] : t) {
    if (at > 0) key += '.';
    appendLower(key, k.str());
    flattenNode(v, key, out);
    key.resize(at);
  }
}

}  // namespace

std::vector<std::string> SplitCommaList(std::string_view text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    items.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

errors::Result<TOMLSettings> ParseTOMLSettings(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return errors::Fail(errors::Newf("line {}, column {}: {}", at.line, at.column, e.description()));
  }
  TOMLSettings out;
  std::string key;
  flattenTable(root, key, out);
  return out;
}

}  // namespace framework::core
