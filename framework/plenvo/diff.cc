/*
 * Compares two parsed documents by merging sorted key lists, the global tables first and then the
 * sections paired by name. DiffKeys and DiffValues are one walk; its flag `values` turns on the
 * comparison of value texts and passes over sections that only one side has.
 */
#include "framework/plenvo/diff.h"

#include <algorithm>

namespace framework::plenvo {

namespace {

using document::Document;
using document::Table;

// Members of inline tables come as entries of their own: `a = { b = 1 }` yields `a` and `a.b`, so
// a changed member is reported for both keys.
std::vector<KV> collect(const Table& table) {
  std::vector<KV> out;
  for (const auto& e : document::ScanTable(table)) {
    out.push_back({document::KeyString(e.FullKey), e.KV->Value, e.KV->Comments});
  }
  return out;
}

// A merge of two sorted lists. With `values`, left a=1, b=2 against right b=3, c=4 gives `-a`,
// `+b` with the left value 2, and `+c`; without it, only `-a` and `+c`.
void diffDocs(std::vector<KV> left, std::vector<KV> right, bool values, std::vector<Diff>& out) {
  auto byKey = [](const KV& a, const KV& b) { return a.Key < b.Key; };
  std::stable_sort(left.begin(), left.end(), byKey);
  std::stable_sort(right.begin(), right.end(), byKey);
  size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i].Key < right[j].Key) {
      out.push_back({kMapping, true, left[i++]});
    } else if (left[i].Key > right[j].Key) {
      out.push_back({kMapping, false, right[j++]});
    } else {
      if (values && left[i].Value != right[j].Value) out.push_back({kMapping, false, left[i]});
      ++i, ++j;
    }
  }
  for (; i < left.size(); ++i) out.push_back({kMapping, true, left[i]});
  for (; j < right.size(); ++j) out.push_back({kMapping, false, right[j]});
}

void sortSections(Document& doc) {
  // Names compare part by part, so `[a.b]` comes before `[a-b]`, which the joined texts would put
  // the other way round.
  std::stable_sort(doc.Sections.begin(), doc.Sections.end(),
                   [](const Table& a, const Table& b) { return a.Name < b.Name; });
}

// A section of one side, then its entries in document order.
void oneSide(const Table& t, bool deleted, std::vector<Diff>& out) {
  out.push_back({kSection, deleted, {document::KeyString(t.Name), "", t.Comments}});
  for (auto& kv : collect(t)) out.push_back({kMapping, deleted, std::move(kv)});
}

std::vector<Diff> walk(Document& left, Document& right, bool values) {
  std::vector<Diff> out;
  diffDocs(collect(left.Global), collect(right.Global), values, out);
  sortSections(left);
  sortSections(right);
  size_t i = 0, j = 0;
  auto sectionDiffs = [&](const Table& l, const Table& r) {
    if (!values) return diffDocs(collect(l), collect(r), false, out);
    std::vector<Diff> both;
    diffDocs(collect(l), collect(r), true, both);
    for (auto& d : both) {
      if (!d.Deleted) out.push_back(std::move(d));
    }
  };
  while (i < left.Sections.size() && j < right.Sections.size()) {
    const Table& l = left.Sections[i];
    const Table& r = right.Sections[j];
    if (l.Name < r.Name) {
      if (!values) oneSide(l, true, out);
      ++i;
    } else if (r.Name < l.Name) {
      if (!values) oneSide(r, false, out);
      ++j;
    } else {
      // Repeated `[[a]]` tables pair up in document order, thanks to the stable sort; a surplus
      // one counts as one-sided.
      sectionDiffs(l, r);
      ++i, ++j;
    }
  }
  for (; !values && i < left.Sections.size(); ++i) oneSide(left.Sections[i], true, out);
  for (; !values && j < right.Sections.size(); ++j) oneSide(right.Sections[j], false, out);
  return out;
}

}  // namespace

std::vector<Diff> DiffKeys(Document& left, Document& right) { return walk(left, right, false); }

std::vector<Diff> DiffValues(Document& left, Document& right) { return walk(left, right, true); }

void PrintDiff(std::ostream& out, const std::vector<Diff>& diffs) {
  for (const auto& d : diffs) out << (d.Deleted ? "-" : "+") << d.Type << " " << d.KV.Key << "=" << d.KV.Value << "\n";
}

}  // namespace framework::plenvo
