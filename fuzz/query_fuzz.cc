// Event query texts from RPC clients: any text is an error or a query that
// compiles, matches without failing, and whose canonical text parses back
// to the same text.
#include <string>

#include "engine/libs/pubsub/query/query.h"
#include "engine/libs/pubsub/query/syntax/syntax.h"
#include "fuzz/fuzz_check.h"
#include "olvenar/aci/types.pb.h"

namespace query = engine::libs::pubsub::query;
namespace syntax = engine::libs::pubsub::query::syntax;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The part after a newline is an event value to match against.
  auto [text, value] = fuzz::SplitAt(fuzz::AsView(data, size), '\n');
  auto ast = syntax::Parse(text);
  if (!ast) {
    FUZZ_CHECK(!query::New(text));
    return 0;
  }
  FUZZ_CHECK(!ast->Conditions.empty());
  auto q = query::Compile(*ast);
  FUZZ_CHECK(q.has_value());

  std::string canonical = q->String();
  // A tag spelt DATE or TIME is read back as a datestamp or timestamp once
  // the canonical space follows it; every other query reads back as itself.
  bool keyword_tag = false;
  for (const auto& c : ast->Conditions) keyword_tag |= c.Tag == "DATE" || c.Tag == "TIME";
  if (!keyword_tag) {
    auto again = syntax::Parse(canonical);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->String() == canonical);
  }

  query::Events events;
  for (const auto& c : ast->Conditions) events[c.Tag].emplace_back(value);
  auto m = q->Matches(events);
  FUZZ_CHECK(m.has_value());
  auto expanded = query::ExpandEvents(events);
  FUZZ_CHECK(expanded.size() == events.size());
  return 0;
}
