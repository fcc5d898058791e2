// Differences between two configuration documents, key by key or value by
// value, and their printed form.
#ifndef FRAMEWORK_PLENVO_DIFF_H_
#define FRAMEWORK_PLENVO_DIFF_H_

#include <ostream>
#include <string>
#include <vector>

#include "framework/plenvo/document/document.h"

namespace framework::plenvo {

// "S" a section (table), "M" a mapping (key and value).
using DiffType = std::string;
inline const DiffType kSection = "S";
inline const DiffType kMapping = "M";

struct KV {
  std::string Key;                 // the full dotted key (document::KeyString)
  std::string Value;               // the value's text as written; empty for a section
  std::vector<std::string> Block;  // the comment lines above the entry
};

struct Diff {
  DiffType Type;
  // Only in the left document; false: only in the right one, or (values)
  // in both with another text.
  bool Deleted = false;
  plenvo::KV KV;
};

// The keys and sections in one document only: the global tables compared,
// then the sections walked in name order (component by component, a
// prefix first). The walk sorts both documents' sections in place, stably,
// so a document written afterwards lists them in that order.
std::vector<Diff> DiffKeys(document::Document& left, document::Document& right);

// The values that differ, and the keys of one side only: of the global
// tables all of them; of sections on both sides only what the right side
// adds or changes (the left value reported). Sections of one side only are
// passed over. Sorts the sections as DiffKeys does.
std::vector<Diff> DiffValues(document::Document& left, document::Document& right);

// One line per difference: "-" (deleted) or "+", the type, " ", key, "=",
// value.
void PrintDiff(std::ostream& out, const std::vector<Diff>& diffs);

}  // namespace framework::plenvo

#endif  // FRAMEWORK_PLENVO_DIFF_H_
