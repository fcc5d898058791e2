// A TOML document that keeps what a person wrote in it: comment lines,
// the order of tables and entries, and every value's text as written, so
// that a configuration file can be edited key by key and written back with
// its comments. (toml++ keeps no comments; it checks the values here.)
//
// The model: a global table and a list of sections ("[a.b]" or "[[a]]"),
// each a heading (dotted name, the comment lines directly above it) and
// items: entries (the comment lines directly above, the key as written,
// the value's text, a trailing comment) and comment-only blocks (comment
// lines followed by an empty line or the end of the table).
//
// Format writes the document in one canonical layout: the global table's
// items, then each section's heading and items; an entry as its comment
// lines, then key, " = ", the value and, when present, two spaces and its
// trailing comment; a heading as its comment lines, then the bracketed
// name; one empty line before every item but the first when the item is a
// heading, a non-empty comment block or an entry with comment lines, or
// when the item before it is a comment block. Comment lines are written
// trimmed, an empty one as "#", one that does not begin with "#" after
// "# ". A file in that layout formats back byte for byte.
//
// Documents are plain values; nothing is shared between them.
#ifndef FRAMEWORK_PLENVO_DOCUMENT_DOCUMENT_H_
#define FRAMEWORK_PLENVO_DOCUMENT_DOCUMENT_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/result.h"

namespace framework::plenvo::document {

using Key = std::vector<std::string>;

struct Entry {
  std::vector<std::string> Comments;
  Key Name;              // the key's parts, relative to its table
  std::string KeyText;   // the key as written ("a.\"b c\"")
  std::string Value;     // the value's text as written
  std::string Trailing;  // the comment after the value ("# ..."), or empty
  // An inline table's members, in order; their texts make Value again once
  // one of them is removed.
  std::vector<Entry> Inline;
  bool IsInline = false;
};

struct Item {
  bool IsComment = false;             // a comment-only block
  std::vector<std::string> Comments;  // its lines, when IsComment
  Entry KV;                           // the entry otherwise
};

struct Table {
  Key Name;  // empty for the global table
  bool IsArray = false;
  std::vector<std::string> Comments;  // the heading's comment block
  std::string Trailing;               // a comment after the heading, or empty
  std::vector<Item> Items;
};

struct Document {
  Table Global;
  std::vector<Table> Sections;
};

// The parts of a key as written ("a.\"b.c\"" gives a, b.c), or an error.
errors::Result<Key> ParseKey(std::string_view text);
// A key as typed on a command line: its parts at every "." (no quoting).
Key SplitDots(std::string_view text);
// Texts as a list of quoted strings: ["a" "b\"c"] (escapes as in Go's %q).
std::string QuotedList(const std::vector<std::string>& items);
// A key's text: parts made only of ASCII letters, digits, "-" and "_" bare,
// others as TOML basic strings, joined with ".".
std::string KeyString(const Key& key);

// The whole text as a document. Every value must be TOML: the text is
// checked by toml++ as well, whose "line <l>, column <c>: <what>" a text it
// refuses fails with.
errors::Result<Document> Parse(std::string_view text);

std::string Format(const Document& doc);

// One value's text, with an optional comment after it ("1 # one"); fails
// when it is not exactly one TOML value. Inline tables get their members.
errors::Result<Entry> ParseValue(std::string_view text);

// An entry reported by a scan: its full key (table name and key parts),
// and the entry, or none for a section itself.
struct ScanEntry {
  Key FullKey;
  const Entry* KV = nullptr;  // null: the section itself
};
// The global table's entries, then for each section the section itself and
// its entries; an inline table's members follow its own entry, under keys
// extended by their names.
std::vector<ScanEntry> Scan(const Document& doc);
// One table's entries (no entry for the table itself).
std::vector<ScanEntry> ScanTable(const Table& table);

// Every scanned entry whose full key equals `key`.
std::vector<ScanEntry> Find(const Document& doc, const Key& key);

// Removes the first scanned entry whose full key equals `key`: a key from
// its table or inline table, or a whole section. False when none is found.
bool Remove(Document& doc, const Key& key);

// Gives the first scanned entry whose full key equals `key` (a table's
// entry or an inline table's member) the value, trailing comment and
// members of `value`, keeping its comment lines and key. False when none
// is found.
bool SetValue(Document& doc, const Key& key, const Entry& value);

// The table of this dotted name (the empty name: the global table), or null.
Table* FindTable(Document& doc, const Key& name);

// Puts `entry` into the table: an entry of the same name is replaced when
// `replace` is set and left as it is otherwise; a new one goes after the
// table's last entry, before any comment-only items that end the table.
void Insert(Table& table, Entry entry, bool replace);

// An ordered list of editing steps.
struct Step {
  std::string Description;
  std::function<errors::Error(Document&)> Apply;
  bool IgnoreFailure = false;
};
using Plan = std::vector<Step>;

// Applies the steps in order. With `log`, each step is written as
// "[<n>]\t<description>" ("(no description)" when empty) and then
// "\t| OK\n" or "\t| FAILED: <error>\n", aligned into columns (tab width 8,
// padding 1, spaces) when the plan ends. The first failing step ends the
// plan with its error (unless marked harmless).
errors::Error ApplyPlan(const Plan& plan, Document& doc, std::ostream* log);

// Lines aligned at their tabs: each cell ended by a tab is padded with
// spaces to the widest cell of its column over the adjacent lines that have
// it, plus one.
std::string AlignTabs(std::string_view text);

}  // namespace framework::plenvo::document

#endif  // FRAMEWORK_PLENVO_DOCUMENT_DOCUMENT_H_
