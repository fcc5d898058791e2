/*
 * Reads TOML into a document that keeps comments, key spellings and value texts as written, edits
 * it by key and writes it back in one fixed layout. Parse has the settings parser check the text,
 * then splits it with a Cursor that keyParts, value and lineEnd pass along, each starting where
 * the one before stopped. An inline table is held both as text and as members, so an edit of a
 * member also rebuilds the text of the tables around it. ApplyPlan runs edits as numbered steps
 * and logs them in columns laid out by AlignTabs.
 */
#include "framework/plenvo/document/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "engine/config/config.h"
#include "framework/core/utf8.h"
#include "framework/core/toml_settings.h"

namespace framework::plenvo::document {

namespace {

using errors::Error;

// Plain ranges make the answer independent of the locale, and bytes above 0x7F are not bare, so
// such keys are written quoted.
bool bareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The carriage return counts as blank, so lines ending in CRLF read like those ending in LF.
// Format ends its lines in LF; only values that span lines keep theirs inside.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (blank(s[b]) || s[b] == '\n')) ++b;
  while (e > b && (blank(s[e - 1]) || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// A cursor over the text; every scan stops at the end of the text, so no
// input can read past it.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : t_(text) {}
  bool done() const { return i_ >= t_.size(); }
  // Past the end this yields '\0', so a single comparison needs no `done()` check. A loop that
  // waits for a character does need it, or it would never end.
  char peek(size_t ahead = 0) const { return i_ + ahead < t_.size() ? t_[i_ + ahead] : '\0'; }
  bool startsWith(std::string_view s) const { return t_.substr(i_).starts_with(s); }
  size_t pos() const { return i_; }
  // Stops at the end, so callers may step over a line break or a closing character that isn't
  // there.
  void advance(size_t n = 1) { i_ = std::min(t_.size(), i_ + n); }
  std::string_view slice(size_t from) const { return t_.substr(from, i_ - from); }
  void skipBlanks() {
    while (!done() && blank(peek())) advance();
  }
  // White space, line breaks and comments (inside arrays).
  void skipBlanksLinesComments() {
    while (!done()) {
      if (blank(peek()) || peek() == '\n') {
        advance();
      } else if (peek() == '#') {
        while (!done() && peek() != '\n') advance();
      } else {
        return;
      }
    }
  }
  Error fail(std::string_view what) const {
    // Counted only on failure, from the cursor's present position.
    size_t line = 1 + static_cast<size_t>(std::count(t_.begin(), t_.begin() + static_cast<long>(i_), '\n'));
    return errors::Newf("line {}: {}", line, what);
  }

 private:
  std::string_view t_;
  size_t i_ = 0;
};

// A basic string's content after its opening quote, escapes decoded; the
// cursor ends after the closing quote.
errors::Result<std::string> basicString(Cursor& c) {
  std::string out;
  while (!c.done() && c.peek() != '"') {
    char ch = c.peek();
    if (ch == '\n') return errors::Fail(c.fail("line break in a string"));
    c.advance();
    if (ch != '\\') {
      out += ch;
      continue;
    }
    // A backslash at the very end reads '\0' here and ends as "bad escape"; so does one before a
    // line break.
    const char e = c.peek();
    c.advance();
    switch (e) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'u':
      case 'U': {
        const size_t n = e == 'u' ? 4 : 8;
        uint32_t cp = 0;
        for (size_t k = 0; k < n; ++k) {
          const char h = c.peek();
          c.advance();
          int v = h >= '0' && h <= '9'   ? h - '0'
                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                         : -1;
          if (v < 0) return errors::Fail(c.fail("bad unicode escape"));
          cp = cp * 16 + static_cast<uint32_t>(v);
        }
        // Surrogates and numbers above 0x10FFFF are no characters and have no UTF-8 form.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return errors::Fail(c.fail("bad unicode escape"));
        core::AppendUTF8(out, cp);
        break;
      }
      default: return errors::Fail(c.fail("bad escape"));
    }
  }
  if (c.done()) return errors::Fail(c.fail("unterminated string"));
  c.advance();
  return out;
}

// One key as its parts; the cursor ends after the last part.
errors::Result<Key> keyParts(Cursor& c) {
  Key parts;
  // `a . "b.c"` gives the two parts `a` and `b.c`. Blanks after the last part are skipped too, so
  // callers can test for `=` or `]` at once.
  while (true) {
    c.skipBlanks();
    if (c.peek() == '"') {
      c.advance();
      auto s = basicString(c);
      if (!s) return errors::Fail(s.error());
      parts.push_back(std::move(*s));
    } else if (c.peek() == '\'') {
      c.advance();
      // A single-quoted part knows no escapes, so its raw text is the key.
      const size_t from = c.pos();
      while (!c.done() && c.peek() != '\'' && c.peek() != '\n') c.advance();
      if (c.peek() != '\'') return errors::Fail(c.fail("unterminated key"));
      parts.emplace_back(c.slice(from));
      c.advance();
    } else {
      const size_t from = c.pos();
      while (!c.done() && bareKeyChar(c.peek())) c.advance();
      // Also catches a dot with nothing behind it, as in `a.`. An empty part is possible only in
      // quotes.
      if (c.pos() == from) return errors::Fail(c.fail("missing key"));
      parts.emplace_back(c.slice(from));
    }
    c.skipBlanks();
    if (c.peek() != '.') return parts;
    c.advance();
  }
}

// Declared early because value and inlineTable call each other. `nested` makes a comma or closing
// bracket end a bare value; `entry` receives an inline table's members and may be null, in which
// case they are checked but not kept.
Error value(Cursor& c, bool nested, Entry* entry);

// A multi-line string after its opening delimiter; up to two more quotes
// may stand before the closing one.
Error multiLine(Cursor& c, char q) {
  const std::string delim(3, q);
  while (!c.done()) {
    // A backslash hides the next character, so an escaped quote can't start the closing delimiter.
    // Strings in single quotes have no escapes, hence the test of `q`.
    if (q == '"' && c.peek() == '\\') {
      c.advance(2);
      continue;
    }
    if (c.startsWith(delim)) {
      c.advance(3);
      // In `"""a"""""` the text is `a""`. The first three closing quotes match the delimiter, and
      // without this loop the other two would be left over for lineEnd to refuse.
      for (int k = 0; k < 2 && c.peek() == q; ++k) c.advance();
      return {};
    }
    c.advance();
  }
  return c.fail("unterminated multi-line string");
}

Error inlineTable(Cursor& c, Entry* entry) {
  c.advance();  // {
  c.skipBlanks();
  if (c.peek() == '}') {
    c.advance();
    return {};
  }
  while (true) {
    c.skipBlanks();
    const size_t key_from = c.pos();
    auto key = keyParts(c);
    if (!key) return key.error();
    Entry member;
    member.Name = std::move(*key);
    // The spelling as written, quotes included, because inlineText builds the table's text from
    // it.
    member.KeyText = trim(c.slice(key_from));
    if (c.peek() != '=') return c.fail("expected = in an inline table");
    c.advance();
    c.skipBlanks();
    const size_t from = c.pos();
    if (auto err = value(c, true, &member)) return err;
    member.Value = trim(c.slice(from));
    if (entry) entry->Inline.push_back(std::move(member));
    c.skipBlanks();
    // Another member must follow a comma: `{ a = 1, }` fails in keyParts with "missing key".
    if (c.peek() == ',') {
      c.advance();
      continue;
    }
    if (c.peek() == '}') {
      c.advance();
      return {};
    }
    return c.fail("expected , or } in an inline table");
  }
}

// Moves the cursor over one value; an inline table's members go to `entry`.
Error value(Cursor& c, bool nested, Entry* entry) {
  // Must come before the tests for one quote, or `"""` would read as an empty string followed by a
  // stray quote.
  if (c.startsWith("\"\"\"") || c.startsWith("'''")) {
    const char q = c.peek();
    c.advance(3);
    return multiLine(c, q);
  }
  if (c.peek() == '"') {
    c.advance();
    auto s = basicString(c);
    // Only the check and the cursor's movement count here; the decoded text is dropped and callers
    // cut the raw text out themselves.
    return s ? Error() : s.error();
  }
  if (c.peek() == '\'') {
    c.advance();
    while (!c.done() && c.peek() != '\'' && c.peek() != '\n') c.advance();
    if (c.peek() != '\'') return c.fail("unterminated string");
    c.advance();
    return {};
  }
  if (c.peek() == '[') {
    c.advance();
    while (true) {
      c.skipBlanksLinesComments();
      if (c.done()) return c.fail("unterminated array");
      // Tested at the start of each round, so `[]` and a comma before the bracket, as in `[1, 2,
      // ]`, are both accepted.
      if (c.peek() == ']') {
        c.advance();
        return {};
      }
      // With no entry passed, tables inside an array leave no members behind, so Scan, SetValue
      // and Remove can't reach their keys.
      if (auto err = value(c, true, nullptr)) return err;
      c.skipBlanksLinesComments();
      if (c.peek() == ',') {
        c.advance();
      } else if (c.peek() != ']') {
        return c.fail("expected , or ] in an array");
      }
    }
  }
  if (c.peek() == '{') {
    // Tells `{}` from a plain value, as both have no members.
    if (entry) entry->IsInline = true;
    return inlineTable(c, entry);
  }
  // A bare value: a number, a boolean or a date, which may hold a blank.
  const size_t from = c.pos();
  // At top level only a line break or `#` ends the value, so `1979-05-27 07:32:00` is read whole.
  // It takes any text, `1stake` too; whether that is a TOML value is for the settings parser to
  // say.
  while (!c.done() && c.peek() != '\n' && c.peek() != '#' &&
         !(nested && (c.peek() == ',' || c.peek() == ']' || c.peek() == '}'))) {
    c.advance();
  }
  if (trim(c.slice(from)).empty()) return c.fail("missing value");
  return {};
}

// The rest of a line after a value or a heading: blanks and an optional
// comment, which is returned.
errors::Result<std::string> lineEnd(Cursor& c) {
  c.skipBlanks();
  std::string comment;
  if (c.peek() == '#') {
    const size_t from = c.pos();
    while (!c.done() && c.peek() != '\n') c.advance();
    comment = trim(c.slice(from));
  }
  if (!c.done() && c.peek() != '\n') return errors::Fail(c.fail("unexpected text after a value"));
  // Steps over the line break as well, so the next read starts on a new line; at the end of the
  // text it does nothing.
  c.advance();
  return comment;
}

// Comments set by code may lack the sign: `note` becomes `# note`, an empty line becomes `#`, and
// `#note` stays as it is.
std::string commentLine(std::string_view raw) {
  std::string t = trim(raw);
  if (t.empty()) return "#";
  if (t.front() != '#') return "# " + t;
  return t;
}

// Gives `{ a = 1, b = 2 }` whatever the blanks were before, so an edited table loses its own
// spacing while an untouched one keeps its text.
std::string inlineText(const std::vector<Entry>& members) {
  if (members.empty()) return "{}";
  std::string out = "{ ";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ", ";
    out += members[i].KeyText + " = " + members[i].Value;
  }
  return out + " }";
}

Key joined(const Key& a, const Key& b) {
  Key out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A table comes before its members. The results point into the document and are valid only until
// its entries are moved or erased.
void scanEntry(const Key& prefix, const Entry& e, std::vector<ScanEntry>& out) {
  Key full = joined(prefix, e.Name);
  out.push_back({full, &e});
  for (const auto& m : e.Inline) scanEntry(full, m, out);
}

// Removes the first member of the entries (items of a table, or an inline
// table's members) under `prefix` whose key is `key`.
bool removeIn(std::vector<Entry>& members, const Key& prefix, const Key& key) {
  for (size_t i = 0; i < members.size(); ++i) {
    const Key full = joined(prefix, members[i].Name);
    if (full == key) {
      members.erase(members.begin() + static_cast<long>(i));
      return true;
    }
    if (removeIn(members[i].Inline, full, key)) {
      // Rebuilt on the way out, innermost first, because each outer text is joined from the texts
      // of its members. Taking `b` out of `{ b = 1, c = 2 }` leaves `{ c = 2 }`.
      members[i].Value = inlineText(members[i].Inline);
      return true;
    }
  }
  return false;
}

bool removeFromTable(Table& t, const Key& key) {
  for (size_t i = 0; i < t.Items.size(); ++i) {
    Item& item = t.Items[i];
    if (item.IsComment) continue;
    const Key full = joined(t.Name, item.KV.Name);
    if (full == key) {
      // The comments attached to the entry go with it; those that stand alone are items of their
      // own and stay.
      t.Items.erase(t.Items.begin() + static_cast<long>(i));
      return true;
    }
    if (removeIn(item.KV.Inline, full, key)) {
      item.KV.Value = inlineText(item.KV.Inline);
      return true;
    }
  }
  return false;
}

// Name, key spelling and the comments above are left alone. The comment behind the value is
// replaced, so an empty `Trailing` clears it.
void assign(Entry& to, const Entry& value) {
  to.Value = value.Value;
  to.Trailing = value.Trailing;
  to.Inline = value.Inline;
  to.IsInline = value.IsInline;
}

// Sets the first entry under `prefix` whose key is `key`; an inline table
// that holds it writes its text anew.
bool setIn(std::vector<Entry*> members, const Key& prefix, const Key& key, const Entry& value) {
  for (Entry* e : members) {
    const Key full = joined(prefix, e->Name);
    if (full == key) {
      assign(*e, value);
      return true;
    }
    // Pointers, so that the assignment reaches the document itself; they hold because the search
    // neither adds nor removes entries.
    std::vector<Entry*> inner;
    for (Entry& m : e->Inline) inner.push_back(&m);
    if (setIn(inner, full, key, value)) {
      e->Value = inlineText(e->Inline);
      return true;
    }
  }
  return false;
}

}  // namespace

// Changes existing entries only and returns false when there is none, so adding a key is Insert's
// job. A section's name matches no entry, and of two `[[a]]` tables holding the key only the first
// is changed.
bool SetValue(Document& doc, const Key& key, const Entry& value) {
  auto inTable = [&](Table& t) {
    std::vector<Entry*> entries;
    for (Item& item : t.Items) {
      if (!item.IsComment) entries.push_back(&item.KV);
    }
    return setIn(entries, t.Name, key, value);
  };
  if (inTable(doc.Global)) return true;
  for (Table& t : doc.Sections) {
    if (inTable(t)) return true;
  }
  return false;
}

errors::Result<Key> ParseKey(std::string_view text) {
  Cursor c(text);
  auto k = keyParts(c);
  if (!k) return k;
  c.skipBlanks();
  if (!c.done()) return errors::Fail(c.fail("unexpected text after a key"));
  return k;
}

// Knows no quotes and never fails: `a."b.c"` falls into `a`, `"b` and `c"`, and empty text gives
// one empty part. ParseKey is the one that reads quoted parts.
Key SplitDots(std::string_view text) {
  Key parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    parts.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::string QuotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + fmt::format("{:?}", items[i]);
  return out + "]";
}

std::string KeyString(const Key& key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    if (i > 0) out += '.';
    const std::string& p = key[i];
    // A part that is empty or holds a dot can't stand bare: written plainly, `b.c` would read as
    // two parts.
    const bool bare = !p.empty() && std::all_of(p.begin(), p.end(), bareKeyChar);
    out += bare ? p : engine::config::TomlString(p);
  }
  return out;
}

errors::Result<Document> Parse(std::string_view text) {
  // toml++ judges the values and the document's structure (duplicate keys,
  // redefined tables); this reader only keeps their texts.
  if (auto checked = core::ParseTOMLSettings(text); !checked) return errors::Fail(checked.error());
  Document doc;
  Table* table = &doc.Global;
  // Comment lines that have no owner yet. An entry or heading directly below takes them; an empty
  // line or the end of the text makes them an item of their own.
  std::vector<std::string> pending;
  Cursor c(text);
  auto flushComments = [&] {
    if (pending.empty()) return;
    Item item;
    item.IsComment = true;
    item.Comments = std::move(pending);
    pending.clear();
    table->Items.push_back(std::move(item));
  };
  while (!c.done()) {
    c.skipBlanks();
    if (c.done()) break;
    const char ch = c.peek();
    if (ch == '\n') {
      c.advance();
      flushComments();  // comments above an empty line stand alone
      continue;
    }
    if (ch == '#') {
      const size_t from = c.pos();
      while (!c.done() && c.peek() != '\n') c.advance();
      pending.push_back(trim(c.slice(from)));
      // Steps over the line break here, or the next round would take it for an empty line and cut
      // the comment off from the entry below.
      c.advance();
      continue;
    }
    if (ch == '[') {
      Table next;
      next.IsArray = c.peek(1) == '[';
      c.advance(next.IsArray ? 2 : 1);
      auto name = keyParts(c);
      if (!name) return errors::Fail(name.error());
      if (c.peek() != ']' || (next.IsArray && c.peek(1) != ']')) return errors::Fail(c.fail("unterminated heading"));
      c.advance(next.IsArray ? 2 : 1);
      auto trailing = lineEnd(c);
      if (!trailing) return errors::Fail(trailing.error());
      next.Name = std::move(*name);
      next.Trailing = std::move(*trailing);
      next.Comments = std::move(pending);
      pending.clear();
      doc.Sections.push_back(std::move(next));
      // Set anew after each push, since a growing vector moves its tables and the old pointer
      // would dangle.
      table = &doc.Sections.back();
      continue;
    }
    const size_t key_from = c.pos();
    auto key = keyParts(c);
    if (!key) return errors::Fail(key.error());
    Item item;
    item.KV.Name = std::move(*key);
    item.KV.KeyText = trim(c.slice(key_from));
    if (c.peek() != '=') return errors::Fail(c.fail("expected = after a key"));
    c.advance();
    c.skipBlanks();
    const size_t from = c.pos();
    if (auto err = value(c, false, &item.KV)) return errors::Fail(err);
    item.KV.Value = trim(c.slice(from));
    auto trailing = lineEnd(c);
    if (!trailing) return errors::Fail(trailing.error());
    item.KV.Trailing = std::move(*trailing);
    item.KV.Comments = std::move(pending);
    pending.clear();
    table->Items.push_back(std::move(item));
  }
  flushComments();
  return doc;
}

// Empty lines of the source are not kept but follow from the layout: one before each heading,
// before each entry with comments and after a comment that stands alone, none before the first
// line. `a = 1`, an empty line and `b = 2` are thus written as two adjacent lines.
std::string Format(const Document& doc) {
  std::string out;
  bool first = true, after_comment = false;
  auto lines = [&out](const std::vector<std::string>& comments) {
    for (const auto& l : comments) out += commentLine(l) + "\n";
  };
  auto table = [&](const Table& t, bool heading) {
    if (heading) {
      if (!first) out += "\n";
      lines(t.Comments);
      out += (t.IsArray ? "[[" : "[") + KeyString(t.Name) + (t.IsArray ? "]]" : "]");
      if (!t.Trailing.empty()) out += "  " + t.Trailing;
      out += "\n";
      first = false;
      after_comment = false;
    }
    for (const Item& item : t.Items) {
      const bool spaced = item.IsComment ? !item.Comments.empty() : !item.KV.Comments.empty();
      // The empty line after a lone comment also carries meaning: without it the next Parse would
      // attach the comment to the entry below.
      if (!first && (spaced || after_comment)) out += "\n";
      first = false;
      if (item.IsComment) {
        lines(item.Comments);
      } else {
        lines(item.KV.Comments);
        out += item.KV.KeyText + " = " + item.KV.Value;
        if (!item.KV.Trailing.empty()) out += "  " + item.KV.Trailing;
        out += "\n";
      }
      after_comment = item.IsComment;
    }
  };
  table(doc.Global, false);
  for (const Table& t : doc.Sections) table(t, true);
  return out;
}

errors::Result<Entry> ParseValue(std::string_view text) {
  Entry e;
  Cursor c(text);
  c.skipBlanks();
  const size_t from = c.pos();
  if (auto err = value(c, false, &e)) return errors::Fail(err);
  e.Value = trim(c.slice(from));
  auto trailing = lineEnd(c);
  if (!trailing) return errors::Fail(trailing.error());
  // lineEnd has stepped over one line break, so whatever is left would be a second line.
  if (!c.done()) return errors::Fail(errors::New("more than one value"));
  e.Trailing = std::move(*trailing);
  // The reader above lets any bare text pass, so `1stake` is refused only here, as `v = 1stake`.
  if (auto checked = core::ParseTOMLSettings("v = " + e.Value + "\n"); !checked) return errors::Fail(checked.error());
  return e;
}

std::vector<ScanEntry> ScanTable(const Table& table) {
  std::vector<ScanEntry> out;
  for (const Item& item : table.Items) {
    if (!item.IsComment) scanEntry(table.Name, item.KV, out);
  }
  return out;
}

// A heading comes with a null entry pointer, so callers must check it before use. `[t]` with `a =
// { b = 1 }` gives `t`, `t.a` and `t.a.b`.
std::vector<ScanEntry> Scan(const Document& doc) {
  std::vector<ScanEntry> out = ScanTable(doc.Global);
  for (const Table& t : doc.Sections) {
    out.push_back({t.Name, nullptr});
    auto entries = ScanTable(t);
    out.insert(out.end(), entries.begin(), entries.end());
  }
  return out;
}

// More than one result is possible, as repeated `[[a]]` tables share their full keys.
std::vector<ScanEntry> Find(const Document& doc, const Key& key) {
  std::vector<ScanEntry> out;
  for (auto& e : Scan(doc)) {
    if (e.FullKey == key) out.push_back(std::move(e));
  }
  return out;
}

// Removes the first match only. A section goes with its own entries, but `[a.b]` stays when `a` is
// removed, because it is a separate section.
bool Remove(Document& doc, const Key& key) {
  if (removeFromTable(doc.Global, key)) return true;
  for (size_t i = 0; i < doc.Sections.size(); ++i) {
    if (doc.Sections[i].Name == key) {
      doc.Sections.erase(doc.Sections.begin() + static_cast<long>(i));
      return true;
    }
    if (removeFromTable(doc.Sections[i], key)) return true;
  }
  return false;
}

// The pointer is good only until a section is added or removed.
Table* FindTable(Document& doc, const Key& name) {
  if (name.empty()) return &doc.Global;
  for (Table& t : doc.Sections) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

// The entry's name is relative to the table: `a` in `[t]`, not `t.a`. With `replace` an existing
// entry is exchanged whole, comments and key spelling included, unlike in SetValue.
void Insert(Table& table, Entry entry, bool replace) {
  if (entry.KeyText.empty()) entry.KeyText = KeyString(entry.Name);
  size_t after_last = 0;
  bool any = false;
  for (size_t i = 0; i < table.Items.size(); ++i) {
    Item& item = table.Items[i];
    if (item.IsComment) continue;
    if (item.KV.Name == entry.Name) {
      if (replace) item.KV = std::move(entry);
      // Ends the search at once, as `entry` may have been moved from.
      return;
    }
    // The new entry goes right behind the last one, ahead of any lone comments that close the
    // table.
    after_last = i + 1;
    any = true;
  }
  Item item;
  item.KV = std::move(entry);
  // A table of comments only keeps them first.
  const size_t at = any ? after_last : table.Items.size();
  table.Items.insert(table.Items.begin() + static_cast<long>(at), std::move(item));
}

// Turns tabs into blanks so that cells line up: the rows `a<tab>b` and `ccc<tab>d` become `a   b`
// and `ccc d`, the first column being three wide plus one.
std::string AlignTabs(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> ended;  // the line ends in a line break
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::vector<std::string> cells;
    size_t s = 0;
    while (true) {
      size_t tab = line.find('\t', s);
      cells.emplace_back(line.substr(s, tab == std::string_view::npos ? std::string_view::npos : tab - s));
      if (tab == std::string_view::npos) break;
      s = tab + 1;
    }
    rows.push_back(std::move(cells));
    ended.push_back(nl != std::string_view::npos);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  auto width = [](const std::string& s) {
    // UTF-8 continuation bytes are not counted, so `é` is one wide although it takes two bytes.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
  };
  // widths[r][j]: the padded width of cell j of row r (a cell ended by a tab).
  std::vector<std::vector<size_t>> widths(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) widths[r].assign(rows[r].size(), 0);
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  for (size_t j = 0; j + 1 < columns; ++j) {
    size_t r = 0;
    while (r < rows.size()) {
      if (rows[r].size() <= j + 1) {
        ++r;
        continue;
      }
      // A run of neighbouring rows that have this column shares one width; a row without it ends
      // the run, and those below are measured afresh.
      size_t end = r, w = 0;
      while (end < rows.size() && rows[end].size() > j + 1) w = std::max(w, width(rows[end][j])), ++end;
      for (size_t k = r; k < end; ++k) widths[k][j] = w + 1;
      r = end;
    }
  }
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t j = 0; j < rows[r].size(); ++j) {
      out += rows[r][j];
      // The last cell of a row gets no padding. The others get at least one blank, since the width
      // is the run's widest cell plus one.
      if (j + 1 < rows[r].size()) out += std::string(widths[r][j] - width(rows[r][j]), ' ');
    }
    if (ended[r]) out += '\n';
  }
  return out;
}

// Steps change the document in place and nothing is undone, so after an error it holds the work of
// the earlier steps and should not be written out.
Error ApplyPlan(const Plan& plan, Document& doc, std::ostream* log) {
  // The log is gathered first and written in one go, because the column widths depend on all its
  // rows.
  std::string buf;
  auto flush = [&] {
    if (log) *log << AlignTabs(buf);
  };
  for (size_t i = 0; i < plan.size(); ++i) {
    const Step& step = plan[i];
    buf += fmt::format("[{}]\t{}", i + 1, step.Description.empty() ? "(no description)" : step.Description);
    // A step without a function counts as done.
    Error err = step.Apply ? step.Apply(doc) : Error();
    if (err) {
      buf += fmt::format("\t| FAILED: {}\n", err.Message());
      if (!step.IgnoreFailure) {
        flush();
        return err;
      }
      continue;
    }
    buf += "\t| OK\n";
  }
  flush();
  return {};
}

}  // namespace framework::plenvo::document
