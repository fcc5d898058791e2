/*
 * Exercises event building, lookup, index marking, text output and the manager, mostly by
 * comparing whole attribute lists so that order and flags are checked along with the values. Typed
 * events are tried with a small message, a mostly unset one and one that cannot be written as
 * JSON. One test also sends marked events to the engine's protobuf form and back.
 */
#include "framework/types/events.h"

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>

#include "framework/types/result_proto.h"
#include "halvoro/base/v1beta1/coin.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::types {
namespace {

// Builds expected lists with Index false, matching what NewEvent and TypedEventToEvent produce.
std::vector<EventAttribute> Attrs(std::initializer_list<std::pair<const char*, const char*>> kv) {
  std::vector<EventAttribute> out;
  for (auto [k, v] : kv) out.push_back(EventAttribute{k, v, false});
  return out;
}

// The fields are declared denom first, so finding amount first shows that the order comes from
// sorting and not from the descriptor.
TEST(TypedEvent, AttributesSortedByNameWithJSONValues) {
  halvoro::base::v1beta1::Coin c;  // fields declared denom, amount
  c.set_denom("abc");
  c.set_amount("5");
  auto e = TypedEventToEvent(c);
  ASSERT_TRUE(e.has_value()) << e.error().Message();
  EXPECT_EQ(e->Type, "halvoro.base.v1beta1.Coin");
  EXPECT_EQ(e->Attributes, Attrs({{"amount", "\"5\""}, {"denom", "\"abc\""}}));
}

TEST(TypedEvent, DefaultsStillGiveOneAttributePerField) {
  olvenar::types::Header h;
  h.set_height(7);
  auto e = TypedEventToEvent(h);
  ASSERT_TRUE(e.has_value()) << e.error().Message();
  // Only height was set, yet all 14 fields appear: the JSON writer supplies scalar and repeated
  // defaults, and TypedEventToEvent adds null for unset messages.
  ASSERT_EQ(e->Attributes.size(), 14u);
  EXPECT_TRUE(std::is_sorted(e->Attributes.begin(), e->Attributes.end(),
                             [](const auto& a, const auto& b) { return a.Key < b.Key; }));
  auto get = [&](std::string_view k) { return e->GetAttribute(k).value().Value; };
  EXPECT_EQ(get("height"), "\"7\"");  // 64-bit integers are quoted
  EXPECT_EQ(get("chain_id"), "\"\"");
  EXPECT_EQ(get("time"), "null");     // unset messages
  EXPECT_EQ(get("version"), "null");
  for (const auto& a : e->Attributes) EXPECT_FALSE(a.Index);
}

TEST(EventManager, EmitThenReadInOrder) {
  auto em = NewEventManager();
  EXPECT_TRUE(em->events().empty());
  em->EmitEvent(NewEvent("transfer", {NewAttribute("recipient", "r"), NewAttribute("amount", "1")}));
  // The braced list is a temporary, so the moving overload is chosen; as "transfer" is already
  // held, it takes the appending branch rather than replacing the list.
  em->EmitEvents({NewEvent("a"), NewEvent("b")});
  halvoro::base::v1beta1::Coin c;
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means success. A Coin with
  // no fields set still makes an event.
  ASSERT_FALSE(em->EmitTypedEvent(c));
  ASSERT_EQ(em->events().size(), 4u);
  EXPECT_EQ(em->events()[0].Type, "transfer");
  EXPECT_EQ(em->events()[0].Attributes, Attrs({{"recipient", "r"}, {"amount", "1"}}));
  EXPECT_EQ(em->events()[1].Type, "a");
  EXPECT_EQ(em->events()[2].Type, "b");
  EXPECT_EQ(em->events()[3].Type, "halvoro.base.v1beta1.Coin");
  EXPECT_EQ(em->ACIEvents(), em->events());

  // Conversion to the engine's protobuf events keeps order and flags.
  google::protobuf::RepeatedPtrField<olvenar::aci::Event> pb;
  // The empty set marks every attribute, which is why the flag reads true below although all were
  // emitted with false.
  EventsToProto(MarkEventsToIndex(em->events(), {}), &pb);
  ASSERT_EQ(pb.size(), 4);
  EXPECT_EQ(pb[0].attributes(1).key(), "amount");
  EXPECT_TRUE(pb[0].attributes(1).index());
  EXPECT_EQ(EventsFromProto(pb)[0].Attributes[1], (EventAttribute{"amount", "1", true}));

  em->OverrideEvents({NewEvent("only")});
  ASSERT_EQ(em->events().size(), 1u);
}

TEST(EventManager, TypedEventsAreAllOrNothing) {
  auto em = NewEventManager();
  halvoro::base::v1beta1::Coin ok;
  google::protobuf::Any bad;  // an unresolvable packed value cannot be written as JSON
  bad.set_type_url("/no.such.Type");
  bad.set_value("x");
  // The failing message sits in the middle: the first converts, the second stops the loop, and the
  // first must still not show up in the manager.
  const google::protobuf::Message* msgs[] = {&ok, &bad, &ok};
  auto err = em->EmitTypedEvents(msgs);
  EXPECT_TRUE(err);
  EXPECT_TRUE(em->events().empty());
  EXPECT_TRUE(em->EmitTypedEvent(bad));
  EXPECT_TRUE(em->events().empty());
}

TEST(MarkEventsToIndex, SetSelectsTypeDotKey) {
  Events in = {
      Event{"T", {{"K", "1", false}, {"L", "2", true}}},
      Event{"U", {{"K", "3", true}}},
  };
  // "L" starts as true and the others as false or true, so both runs can show that the old flags
  // are ignored.
  Events all = MarkEventsToIndex(in, {});
  for (const auto& e : all) {
    for (const auto& a : e.Attributes) EXPECT_TRUE(a.Index);
  }
  Events some = MarkEventsToIndex(in, {"T.K"});
  EXPECT_TRUE(some[0].Attributes[0].Index);
  EXPECT_FALSE(some[0].Attributes[1].Index);  // former flag cleared
  EXPECT_FALSE(some[1].Attributes[0].Index);  // same key, other type
  EXPECT_EQ(some[0].Attributes[0].Value, "1");
  EXPECT_TRUE(MarkEventsToIndex({}, {"T.K"}).empty());
}

TEST(Events, AttributeLookups) {
  Events evs = {
      NewEvent("a", {NewAttribute("k", "1"), NewAttribute("k", "2")}),
      NewEvent("b", {NewAttribute("x", "y")}),
      NewEvent("c", {NewAttribute("k", "3")}),
  };
  auto got = GetAttributes(evs, "k");
  ASSERT_TRUE(got.has_value());
  // One attribute per event: "a" gives its first "k", value 1, and not 2; "b" has none and is
  // skipped; "c" gives 3.
  EXPECT_EQ(*got, (std::vector<Attribute>{{"k", "1"}, {"k", "3"}}));
  EXPECT_FALSE(GetAttributes(evs, "none").has_value());
  EXPECT_FALSE(evs[1].GetAttribute("k").has_value());

  Event e = NewEvent("t").AppendAttributes({NewAttribute("a", "b")});
  EXPECT_EQ(e.Attributes, Attrs({{"a", "b"}}));
  // One event appended to an empty list, then the three of evs, makes 4.
  EXPECT_EQ(AppendEvents(AppendEvent({}, e), evs).size(), 4u);
  EXPECT_EQ(NewAttribute("k", "v").String(), "k: v");
}

TEST(StringEvents, Text) {
  EXPECT_EQ(String(StringEvents{{"t", {{"k", "v"}}}}), "\t\t- t\n\t\t\t- k: v");
  // An event without attributes prints just its type line, and only the line feed at the very end
  // is removed.
  EXPECT_EQ(String(StringEvents{{"t", {}}, {"u", {{"a", "b"}, {"c", "d"}}}}),
            "\t\t- t\n\t\t- u\n\t\t\t- a: b\n\t\t\t- c: d");
  EXPECT_EQ(String(StringEvents{}), "");
}

}  // namespace
}  // namespace framework::types
