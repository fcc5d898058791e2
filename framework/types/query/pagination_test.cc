// Paging over a prefixed store and over typed collections, with the page
// examples over 12 entries.
#include "framework/types/query/pagination.h"

#include <gtest/gtest.h>
#include <google/protobuf/wrappers.pb.h>

#include <string>
#include <vector>

#include "collections/map.h"
#include "collections/pair.h"
#include "collections/testing_fixture.h"
#include "framework/codec/proto_codec.h"
#include "framework/errors/errors.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"

namespace framework::types::query {
namespace {

using framework::store::types::Bytes;

// Keys "k01" … "k12", values "v01" … "v12".
std::string Name(char c, int i) { return fmt::format("{}{:02}", c, i); }

std::shared_ptr<framework::store::dbadapter::Store> TwelveEntries() {
  auto s = framework::store::dbadapter::NewStore(framework::store::db::NewMemDB());
  // The two-digit padding makes byte order equal numeric order; without it "k10" would sort before
  // "k2" and the expected pages would not hold.
  for (int i = 1; i <= 12; ++i) s->Set(Name('k', i), Name('v', i));
  return s;
}

// The defaults give a forward walk without a key. A limit of 0 is passed on as it is, which leaves
// the defaulting to the function under test.
PageRequest Req(uint64_t offset, uint64_t limit, bool countTotal, std::string key = {}, bool reverse = false) {
  PageRequest r;
  r.set_offset(offset);
  r.set_limit(limit);
  r.set_count_total(countTotal);
  r.set_key(std::move(key));
  r.set_reverse(reverse);
  return r;
}

// An absent `req` is passed as a null pointer. An empty `nextKey` means that no entry follows the
// page, and a `total` of 0 means that none was reported.
struct PageCase {
  const char* name;
  std::optional<PageRequest> req;
  std::vector<int> want;  // entry numbers in page order
  std::string nextKey;
  uint64_t total;
};

// Shared by the store and the collection paging: the same twelve entries give
// the same pages, except an offset past the end (see below).
std::vector<PageCase> PageCases() {
  // The default limit of 100 exceeds the twelve entries, so an absent request yields all of them
  // on one page, with no next key.
  std::vector<int> first100;
  for (int i = 1; i <= 12; ++i) first100.push_back(i);
  return {
      {"absent request", std::nullopt, first100, "", 12},
      {"limit 5", Req(0, 5, false), {1, 2, 3, 4, 5}, "k06", 0},
      {"limit 5 counted", Req(0, 5, true), {1, 2, 3, 4, 5}, "k06", 12},
      {"offset 10 limit 5", Req(10, 5, false), {11, 12}, "", 0},
      {"offset with an empty key", Req(3, 2, false, ""), {4, 5}, "k06", 0},
      {"by key", Req(0, 3, false, "k04"), {4, 5, 6}, "k07", 0},
      {"by key counted: no total", Req(0, 3, true, "k04"), {4, 5, 6}, "k07", 0},
      {"reverse from a stored key", Req(0, 3, false, "k05", true), {5, 4, 3}, "k02", 0},
      {"reverse from the highest key", Req(0, 20, false, "k12", true),
       {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, "", 0},
      {"reverse by offset", Req(1, 2, true, "", true), {11, 10}, "k09", 12},
  };
}

// Runs the shared table on raw keys. For "reverse by offset", entry 12 is skipped, 11 and 10 are
// delivered, "k09" becomes the next key, and the walk goes on to count all 12.
TEST(Pagination, PaginateStore) {
  auto store = TwelveEntries();
  for (const auto& c : PageCases()) {
    std::vector<int> got;
    auto resp = Paginate(*store, c.req ? &*c.req : nullptr, [&](BytesView k, BytesView v) -> errors::Error {
      // Key and value carry the same number, so comparing what follows the first letter shows that
      // the value belongs to the key.
      EXPECT_EQ(v.substr(1), k.substr(1));
      got.push_back(std::stoi(std::string(k.substr(1))));
      return {};
    });
    ASSERT_TRUE(resp) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(resp->next_key(), c.nextKey) << c.name;
    EXPECT_EQ(resp->total(), c.total) << c.name;
  }
  // Both key and offset: refused before any read.
  int calls = 0;
  auto both = Req(1, 2, false, "k01");
  // The comma expression counts the call and still returns an empty error, so an unwanted call
  // would show in `calls`.
  auto r = Paginate(*store, &both, [&](BytesView, BytesView) -> errors::Error { return ++calls, errors::Error(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid request, either offset or key is expected, got both");
  EXPECT_EQ(calls, 0);
  // A callback's error ends the call unchanged.
  auto boom = errors::New("boom");
  auto failed = Paginate(*store, nullptr, [&](BytesView, BytesView) { return boom; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), boom);
  // An offset past the end on a store counts every entry.
  auto past = Req(20, 5, true);
  // The count stops at 12 and never exceeds the offset of 20, so the callback is not run, yet all
  // the entries visited make up the total.
  auto pr = Paginate(*store, &past, [](BytesView, BytesView) { return errors::Error(); });
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->total(), 12u);
}

TEST(Pagination, FilteredAndGeneric) {
  // Odd entries are hits: only they count towards limit and total.
  auto store = TwelveEntries();
  auto odd = [](BytesView k) { return std::stoi(std::string(k.substr(1))) % 2 == 1; };
  std::vector<int> got;
  auto req = Req(1, 2, true);
  // The callback's result says whether the entry is a hit, while `acc` says whether to collect it.
  // Hits outside the page must still return true, or they would be missing from the total.
  auto resp = FilteredPaginate(*store, &req, [&](BytesView k, BytesView, bool acc) -> errors::Result<bool> {
    if (!odd(k)) return false;
    if (acc) got.push_back(std::stoi(std::string(k.substr(1))));
    return true;
  });
  ASSERT_TRUE(resp);
  // The hits are 1, 3, 5, 7, 9 and 11. Offset 1 skips 1, limit 2 takes 3 and 5, the next hit gives
  // "k07", and the total of 6 includes the skipped one.
  EXPECT_EQ(got, (std::vector<int>{3, 5}));
  EXPECT_EQ(resp->next_key(), "k07");
  EXPECT_EQ(resp->total(), 6u);

  // Generic: values are StringValue messages; an empty result is no hit.
  framework::codec::ProtoCodec cdc;
  auto msgs = framework::store::dbadapter::NewStore(framework::store::db::NewMemDB());
  for (int i = 1; i <= 12; ++i) {
    google::protobuf::StringValue v;
    v.set_value(Name('v', i));
    // The values are stored in encoded form because the generic variant decodes them before it
    // calls back.
    msgs->Set(Name('k', i), *cdc.Marshal(&v));
  }
  auto gen = GenericFilteredPaginate(
      cdc, *msgs, &req,
      [&](BytesView k, const google::protobuf::Message& m) -> errors::Result<std::shared_ptr<google::protobuf::Message>> {
        // For even keys the message keeps its default value, which proto3 encodes as zero bytes;
        // that is what makes the result empty.
        auto out = std::make_shared<google::protobuf::StringValue>();
        if (odd(k)) out->set_value(static_cast<const google::protobuf::StringValue&>(m).value());
        return out;
      },
      [] { return std::make_unique<google::protobuf::StringValue>(); });
  ASSERT_TRUE(gen);
  ASSERT_EQ(gen->first.size(), 2u);
  EXPECT_EQ(static_cast<const google::protobuf::StringValue&>(*gen->first[0]).value(), "v03");
  EXPECT_EQ(static_cast<const google::protobuf::StringValue&>(*gen->first[1]).value(), "v05");
  EXPECT_EQ(gen->second.next_key(), "k07");
  EXPECT_EQ(gen->second.total(), 6u);
  // An undecodable value ends the call.
  msgs->Set(std::string("k00"), std::string("\xff", 1));
  // "k00" sorts before the other keys, so the walk meets the bad value first. A lone 0xff byte is
  // an unfinished varint and cannot be parsed as a field tag.
  EXPECT_FALSE(GenericFilteredPaginate(
      cdc, *msgs, &req, [](BytesView, const google::protobuf::Message&) { return errors::Result<std::shared_ptr<google::protobuf::Message>>(); },
      [] { return std::make_unique<google::protobuf::StringValue>(); }));
}

// Two collections over one store, kept apart by the prefixes 1 and 2. The member order matters:
// the builder comes from the fixture and the maps from the builder, and C++ initialises members in
// the order they are declared.
struct CollFixture {
  collections::testing::Fixture f;
  collections::SchemaBuilder sb = f.Builder();
  collections::Map<std::string, uint64_t> m = collections::NewMap(sb, 1, "m", collections::StringKey, collections::Uint64Value);
  collections::Map<collections::Pair<std::string, uint64_t>, uint64_t> pairs = collections::NewMap(
      sb, 2, "p", collections::NewPairKeyCodec(collections::StringKey, collections::Uint64Key), collections::Uint64Value);
  CollFixture() {
    // The constructor body runs after the members are initialised, so both maps are already part
    // of the schema when it is built.
    EXPECT_TRUE(sb.Build());
    for (int i = 1; i <= 12; ++i) EXPECT_FALSE(m.Set(f.ctx, Name('k', i), static_cast<uint64_t>(i)));
    // Values 1 to 5 lie under "a" and 11 to 15 under "b", so a value alone tells which first part
    // its entry came from.
    for (uint64_t i = 1; i <= 5; ++i) {
      EXPECT_FALSE(pairs.Set(f.ctx, collections::NewPair(std::string("a"), i), i));
      EXPECT_FALSE(pairs.Set(f.ctx, collections::NewPair(std::string("b"), i), 10 + i));
    }
  }
  // The collection's encoding of a string key (length-prefixed where not last).
  std::string Enc(const std::string& k) const { return *collections::codec::EncodeKey(collections::StringKey, k); }
};

TEST(Pagination, CollectionPaginate) {
  CollFixture cf;
  auto toInt = [](const std::string&, const uint64_t& v) -> errors::Result<int> { return static_cast<int>(v); };
  // The case is taken by copy because its key is rewritten to the collection's encoding before the
  // call.
  for (auto c : PageCases()) {
    if (c.req && !c.req->key().empty()) c.req->set_key(cf.Enc(c.req->key()));
    // The lambda is wrapped explicitly because template deduction cannot match a bare lambda to
    // the std::function parameter.
    auto page = CollectionPaginate<int>(cf.f.ctx, cf.m, c.req ? &*c.req : nullptr,
                                        std::function<errors::Result<int>(const std::string&, const uint64_t&)>(toInt));
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(page->first, c.want) << c.name;
    // An empty expectation is compared as it is, since it stands for "no next key" and not for an
    // encoded empty string.
    EXPECT_EQ(page->second.next_key(), c.nextKey.empty() ? "" : cf.Enc(c.nextKey)) << c.name;
    EXPECT_EQ(page->second.total(), c.total) << c.name;
  }

  // An offset past the end: no results, and the total is the number of
  // entries there are (12), not the offset plus what was counted.
  std::function<errors::Result<bool>(const std::string&, const uint64_t&)> noPred;
  std::function<errors::Result<int>(const std::string&, const uint64_t&)> tr(toInt);
  for (uint64_t offset : {12u, 20u}) {
    auto past = Req(offset, 5, true);
    auto page = CollectionFilteredPaginate<int>(cf.f.ctx, cf.m, &past, noPred, tr);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->first.empty());
    // With either offset all twelve entries are skipped and none is taken, so skipped 12 plus
    // count 0 gives 12.
    EXPECT_EQ(page->second.total(), 12u) << offset;
  }

  // With a predicate (even values pass): the offset skips passing entries
  // only, and next_key may name an entry that does not pass.
  std::function<errors::Result<bool>(const std::string&, const uint64_t&)> even =
      [](const std::string&, const uint64_t& v) -> errors::Result<bool> { return v % 2 == 0; };
  auto req = Req(1, 2, true);
  auto page = CollectionFilteredPaginate<int>(cf.f.ctx, cf.m, &req, even, tr);
  ASSERT_TRUE(page);
  // Entry 2 is skipped, then 4 and 6 fill the page. The next key is taken from entry 7 before the
  // predicate sees it, and 8, 10 and 12 raise the count to 5; with the one skipped, the total is
  // 6.
  EXPECT_EQ(page->first, (std::vector<int>{4, 6}));
  EXPECT_EQ(page->second.next_key(), cf.Enc("k07"));
  EXPECT_EQ(page->second.total(), 6u);

  // A transform error ends the call with no page.
  auto boom = errors::New("boom");
  std::function<errors::Result<int>(const std::string&, const uint64_t&)> failing =
      [&](const std::string&, const uint64_t&) -> errors::Result<int> { return errors::Fail(boom); };
  auto failed = CollectionPaginate<int>(cf.f.ctx, cf.m, nullptr, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), boom);

  // A reverse start key below every key makes an empty range: an empty page.
  auto below = Req(0, 5, false, std::string("\x00", 1), true);
  // The explicit length of 1 matters: without it the key would be an empty string, which means no
  // key. The range ends before "\x01", the prefix end of the zero byte, and the stored keys all
  // start with "k".
  auto empty = CollectionPaginate<int>(cf.f.ctx, cf.m, &below, tr);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first.empty());
}

TEST(Pagination, CollectionPrefixContinues) {
  CollFixture cf;
  using PK = collections::Pair<std::string, uint64_t>;
  std::function<errors::Result<uint64_t>(const PK&, const uint64_t&)> val =
      [](const PK&, const uint64_t& v) -> errors::Result<uint64_t> { return v; };
  // The same options go into all three calls below. A next key leaves the prefix out, so it
  // selects the right entry only together with the prefix it was produced under.
  auto opts = WithCollectionPaginationPairPrefix<std::string, uint64_t>("b");
  auto req = Req(0, 2, false);
  auto first = CollectionPaginate<uint64_t>(cf.f.ctx, cf.pairs, &req, val, opts);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, (std::vector<uint64_t>{11, 12}));
  // next_key is relative to the prefix: the bare big-endian number 3.
  EXPECT_EQ(first->second.next_key(), std::string("\0\0\0\0\0\0\0\x03", 8));
  // The key is handed back unchanged. The prefix is put in front of it again, so the walk resumes
  // at ("b", 3), whose value is 13.
  auto next = Req(0, 2, false, first->second.next_key());
  auto second = CollectionPaginate<uint64_t>(cf.f.ctx, cf.pairs, &next, val, opts);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, (std::vector<uint64_t>{13, 14}));
  // Reverse from that key within the prefix.
  auto back = Req(0, 2, false, first->second.next_key(), true);
  // Going backwards, the range runs from the prefix to the prefix end of prefix plus 3, so entry 3
  // is included. Entries 3 and 2 fill the page and entry 1 supplies the next key.
  auto rev = CollectionPaginate<uint64_t>(cf.f.ctx, cf.pairs, &back, val, opts);
  ASSERT_TRUE(rev);
  EXPECT_EQ(rev->first, (std::vector<uint64_t>{13, 12}));
  EXPECT_EQ(rev->second.next_key(), std::string("\0\0\0\0\0\0\0\x01", 8));
}

TEST(Pagination, ParsePagination) {
  // Pages count from 1: offset 250 with limit 100 gives 250 / 100 + 1 = 3, and a limit of 0 counts
  // as 100. The "negative" rows use all 64 bits set, which reads as -1 when taken as signed.
  struct Case {
    const char* name;
    std::optional<PageRequest> req;
    uint64_t page, limit;
    std::string err;
  } cases[] = {
      {"absent", std::nullopt, 1, 100, ""},
      {"250/100", Req(250, 100, false), 3, 100, ""},
      {"250/0", Req(250, 0, false), 3, 100, ""},
      {"negative offset", Req(~uint64_t{0}, 5, false), 0, 0, "rpc error: code = InvalidArgument desc = offset must greater than 0"},
      {"negative limit", Req(0, ~uint64_t{0}, false), 0, 0, "rpc error: code = InvalidArgument desc = limit must greater than 0"},
  };
  for (const auto& c : cases) {
    auto r = ParsePagination(c.req ? &*c.req : nullptr);
    // A non-empty `err` marks a case that must fail. It ends with the continue, so the zero page
    // and limit in those rows are placeholders that are not compared.
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.err) << c.name;
      EXPECT_EQ(errors::GRPCStatusOf(r.error()).code, 3u) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->Page, c.page) << c.name;
    EXPECT_EQ(r->Limit, c.limit) << c.name;
  }
}

}  // namespace
}  // namespace framework::types::query
