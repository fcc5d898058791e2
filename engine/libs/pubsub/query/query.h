// Query: a parsed event query compiled into a matcher over event maps, the
// query the publish-subscribe server and the event bus subscribe with.
//
// Each condition must hold for some value listed under its tag: "tx.height
// > 5" holds when any value under the composite key "tx.height" is a number
// above 5. A tag that names an event type ("ov" against the key "ov.event")
// applies its test to the empty string, so "ov EXISTS" holds. Keys without
// a dot never satisfy a condition, and an empty map matches no query.
//
// The argument of each condition is parsed once, here; matching parses only
// the event values. A compiled Query never changes, so any number of threads
// may call Matches, String and Syntax on it at once.
//
// Arguments are raw client text (anything but a single quote): a consumer
// that puts them into SQL must bind them as parameters.
#ifndef ENGINE_LIBS_PUBSUB_QUERY_QUERY_H_
#define ENGINE_LIBS_PUBSUB_QUERY_QUERY_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/libs/pubsub/query/syntax/syntax.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"

namespace olvenar::aci {
class Event;
}

namespace engine::libs::pubsub::query {

using framework::errors::Error;
using framework::errors::Result;

// Composite key ("type.attribute") to the values published under it.
using Events = std::map<std::string, std::vector<std::string>>;

class Query {
 public:
  // The absent query: matches every map, reads "<empty>".
  Query() = default;

  // Whether the event map satisfies every condition. The error is always
  // absent; values that are no number, date or time simply do not match.
  Result<bool> Matches(const Events& events) const;
  // The canonical text of the parsed query; "<empty>" for the absent query.
  std::string String() const;
  // The parsed conditions (empty for the absent query), for index planners.
  const syntax::Query& Syntax() const;

  bool IsAbsent() const { return impl_ == nullptr; }

  struct Impl;

 private:
  friend Result<Query> Compile(const syntax::Query& ast);
  std::shared_ptr<const Impl> impl_;
};

// Parses and compiles; the parser's error is returned unchanged.
Result<Query> New(std::string_view text);
// New for query texts fixed in the program; aborts (framework::errors::Panic)
// when the text does not compile.
Query MustCompile(std::string_view text);
// Compiles each condition in order; the first failure reads
// "compile <condition>: <reason>".
Result<Query> Compile(const syntax::Query& ast);

// The events an event map stands for: one per composite key, split at its
// last dot into type and attribute key (a key without a dot has the empty
// type), one attribute per value, in the list's order. Callers include
// "olvenar/aci/types.pb.h" to read them; matching never builds them.
std::vector<olvenar::aci::Event> ExpandEvents(const Events& events);

}  // namespace engine::libs::pubsub::query

#endif  // ENGINE_LIBS_PUBSUB_QUERY_QUERY_H_
