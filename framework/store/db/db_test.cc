// Behaviour every backend shares, run unchanged against each of them, plus
// the registry and the crash durability of the on-disk backends.
#include "framework/store/db/db.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/errors/errors.h"
#include "framework/store/db/testutil_test.h"

namespace framework::store::db {
namespace {

using testing::Drain;
using testing::PanicText;
using testing::TempDir;

const Bytes k1("\x01", 1), k2("\x02", 1), k3("\x03", 1), k4("\x04", 1);

class ConformanceTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto r = NewDB("test", GetParam(), dir_.path());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    db_ = std::move(*r);
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }
  void Put(const std::vector<Bytes>& keys) {
    for (const auto& k : keys) ASSERT_FALSE(db_->Set(k, "v" + k));
  }
  OptBytes MustGet(BytesView k) {
    auto r = db_->Get(k);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }

  TempDir dir_;
  std::unique_ptr<DB> db_;
};

TEST_P(ConformanceTest, GetSetHasDelete) {
  // Missing key: absent value, no error.
  EXPECT_EQ(MustGet("missing"), std::nullopt);
  EXPECT_EQ(db_->Has("missing"), Result<bool>(false));

  // An empty present value is stored and differs from an absent one.
  ASSERT_FALSE(db_->Set("empty", ""));
  EXPECT_EQ(MustGet("empty"), OptBytes(""));
  EXPECT_EQ(db_->Has("empty"), Result<bool>(true));

  // An absent value is refused and stores nothing.
  EXPECT_EQ(db_->Set("nil", std::nullopt), errValueNil);
  EXPECT_EQ(db_->SetSync("nil", std::nullopt), errValueNil);
  EXPECT_EQ(db_->Set("nil", std::nullopt).Message(), "value cannot be nil");
  EXPECT_EQ(MustGet("nil"), std::nullopt);

  // Binary keys and values, overwrite, the sync forms.
  const Bytes bin("\x00\xff\x00", 3);
  ASSERT_FALSE(db_->Set(bin, bin));
  EXPECT_EQ(MustGet(bin), OptBytes(bin));
  ASSERT_FALSE(db_->SetSync(bin, "second"));
  EXPECT_EQ(MustGet(bin), OptBytes("second"));
  ASSERT_FALSE(db_->Delete(bin));
  EXPECT_EQ(MustGet(bin), std::nullopt);
  EXPECT_FALSE(db_->Delete(bin));  // deleting a missing key is fine
  ASSERT_FALSE(db_->Set("s", "1"));
  ASSERT_FALSE(db_->DeleteSync("s"));
  EXPECT_EQ(db_->Has("s"), Result<bool>(false));
}

TEST_P(ConformanceTest, EmptyKeyIsRefusedEverywhere) {
  const Bytes empty;
  EXPECT_EQ(db_->Set(empty, "v"), errKeyEmpty);
  EXPECT_EQ(db_->Set(empty, std::nullopt), errKeyEmpty);  // the key is checked first
  EXPECT_EQ(db_->SetSync(empty, "v"), errKeyEmpty);
  EXPECT_EQ(db_->Delete(empty), errKeyEmpty);
  EXPECT_EQ(db_->DeleteSync(empty), errKeyEmpty);
  EXPECT_EQ(db_->Get(empty).error(), errKeyEmpty);
  EXPECT_EQ(db_->Has(empty).error(), errKeyEmpty);
  EXPECT_EQ(db_->Get(empty).error().Message(), "key cannot be empty");
  // Present but empty bounds, either one, either direction.
  EXPECT_EQ(db_->Iterator(OptView(""), std::nullopt).error(), errKeyEmpty);
  EXPECT_EQ(db_->Iterator(std::nullopt, OptView("")).error(), errKeyEmpty);
  EXPECT_EQ(db_->ReverseIterator(OptView(""), std::nullopt).error(), errKeyEmpty);
  EXPECT_EQ(db_->ReverseIterator(std::nullopt, OptView("")).error(), errKeyEmpty);
}

struct RangeCase {
  bool reverse;
  OptBytes start, end;
  std::vector<Bytes> want;
};

TEST_P(ConformanceTest, IteratorRangesBothWays) {
  Put({k1, k2, k3, k4});
  const Bytes k25("\x02\x05", 2);  // between keys: bounds need not be stored keys
  const std::vector<RangeCase> cases = {
      {false, std::nullopt, std::nullopt, {k1, k2, k3, k4}},
      {true, std::nullopt, std::nullopt, {k4, k3, k2, k1}},
      {false, k1, k3, {k1, k2}},
      {true, k1, k3, {k2, k1}},
      {false, k2, std::nullopt, {k2, k3, k4}},
      {true, k2, std::nullopt, {k4, k3, k2}},
      {false, std::nullopt, k3, {k1, k2}},
      {true, std::nullopt, k3, {k2, k1}},
      {false, k25, std::nullopt, {k3, k4}},
      {true, std::nullopt, k25, {k2, k1}},
      {true, k25, Bytes("\x09"), {k4, k3}},
      {false, k2, k2, {}},
      {true, k3, k2, {}},
      {false, Bytes("\x05"), std::nullopt, {}},
      {true, std::nullopt, k1, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto it = c.reverse ? db_->ReverseIterator(core::View(c.start), core::View(c.end))
                        : db_->Iterator(core::View(c.start), core::View(c.end));
    ASSERT_TRUE(it.has_value()) << i;
    auto [ds, de] = (*it)->Domain();
    EXPECT_EQ(ds, core::View(c.start)) << i;
    EXPECT_EQ(de, core::View(c.end)) << i;
    EXPECT_EQ(Drain(**it), c.want) << "case " << i;
  }
}

TEST_P(ConformanceTest, OrderingAndPrefixes) {
  // Bytewise, unsigned order; a key sorts before the longer keys it prefixes.
  std::vector<Bytes> keys = {"a", "ab", "abc", "b", Bytes("\x7f"), Bytes("\x80"), Bytes("\xff"), Bytes("\xff\x00", 2)};
  for (int i = 0; i < 300; ++i) keys.push_back(fmt::format("key{:05}", i * 7919 % 1000));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  auto shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  Put(shuffled);

  auto fwd = db_->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(fwd.has_value());
  // Values follow their keys.
  ASSERT_TRUE((*fwd)->Valid());
  EXPECT_EQ((*fwd)->Value(), "v" + keys.front());
  EXPECT_EQ(Drain(**fwd), keys);
  auto rev = db_->ReverseIterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(rev.has_value());
  std::reverse(keys.begin(), keys.end());
  EXPECT_EQ(Drain(**rev), keys);
}

TEST_P(ConformanceTest, InvalidIteratorMisuse) {
  Put({k1, k2});
  auto it = std::move(*db_->Iterator(std::nullopt, std::nullopt));
  ASSERT_TRUE(it->Valid());
  Bytes kept = it->Key();  // a copy: unchanged by Next and Close
  Bytes kept_value = it->Value();
  it->Next();
  EXPECT_EQ(it->Key(), k2);
  EXPECT_FALSE(it->Error());
  EXPECT_FALSE(it->Close());
  EXPECT_EQ(kept, k1);
  EXPECT_EQ(kept_value, "v" + k1);
  EXPECT_FALSE(it->Valid());
  for (auto call : {+[](db::Iterator& i) { i.Key(); }, +[](db::Iterator& i) { i.Value(); },
                    +[](db::Iterator& i) { i.Next(); }, +[](db::Iterator& i) { i.KeyView(); }}) {
    EXPECT_EQ(PanicText([&] { call(*it); }), "iterator is invalid");
  }

  // Exhausted, and empty from the start: invalid, and it stays so.
  auto ex = std::move(*db_->ReverseIterator(std::nullopt, std::nullopt));
  ex->Next();
  ex->Next();
  EXPECT_FALSE(ex->Valid());
  EXPECT_FALSE(ex->Valid());
  EXPECT_EQ(PanicText([&] { ex->Next(); }), "iterator is invalid");
  auto none = std::move(*db_->Iterator(Bytes("\x09"), std::nullopt));
  EXPECT_FALSE(none->Valid());
  EXPECT_FALSE(none->Close());
}

TEST_P(ConformanceTest, BatchAppliesInOrderAndCloses) {
  ASSERT_FALSE(db_->Set("old", "x"));
  auto b = db_->NewBatch();
  ASSERT_FALSE(b->Set("a", "1"));
  ASSERT_FALSE(b->Set("k", "v"));
  ASSERT_FALSE(b->Delete("k"));    // set then delete: absent afterwards
  ASSERT_FALSE(b->Set("e", ""));   // empty value
  ASSERT_FALSE(b->Delete("old"));
  ASSERT_FALSE(b->Delete("never"));
  EXPECT_EQ(MustGet("a"), std::nullopt);  // nothing before Write
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(MustGet("a"), OptBytes("1"));
  EXPECT_EQ(MustGet("k"), std::nullopt);
  EXPECT_EQ(MustGet("e"), OptBytes(""));
  EXPECT_EQ(MustGet("old"), std::nullopt);

  // Written: closed for everything but Close.
  EXPECT_EQ(b->Set("z", "1"), errBatchClosed);
  EXPECT_EQ(b->Set("z", "1").Message(), "batch has been written or closed");
  EXPECT_EQ(b->Delete("z"), errBatchClosed);
  EXPECT_EQ(b->GetByteSize().error(), errBatchClosed);
  EXPECT_EQ(b->Write(), errBatchClosed);
  EXPECT_EQ(b->WriteSync(), errBatchClosed);
  // Validation comes before the closed check.
  EXPECT_EQ(b->Set("", "1"), errKeyEmpty);
  EXPECT_EQ(b->Set("z", std::nullopt), errValueNil);
  EXPECT_EQ(b->Delete(""), errKeyEmpty);
  EXPECT_FALSE(b->Close());
  EXPECT_FALSE(b->Close());
  EXPECT_EQ(MustGet("z"), std::nullopt);
}

TEST_P(ConformanceTest, BatchValidationAndClose) {
  auto b = db_->NewBatchWithSize(1024);
  EXPECT_EQ(b->Set("", std::nullopt), errKeyEmpty);
  EXPECT_EQ(b->Set("k", std::nullopt), errValueNil);
  EXPECT_EQ(b->Delete(""), errKeyEmpty);
  auto empty_size = b->GetByteSize();
  ASSERT_TRUE(empty_size.has_value());
  ASSERT_FALSE(b->Set("key", "value"));
  EXPECT_GT(*b->GetByteSize(), *empty_size);
  // Closing discards: nothing is written.
  EXPECT_FALSE(b->Close());
  EXPECT_EQ(b->Write(), errBatchClosed);
  EXPECT_EQ(MustGet("key"), std::nullopt);

  // WriteSync behaves as Write; an empty batch writes fine.
  auto s = db_->NewBatch();
  ASSERT_FALSE(s->Set("synced", "1"));
  ASSERT_FALSE(s->WriteSync());
  EXPECT_EQ(MustGet("synced"), OptBytes("1"));
  EXPECT_EQ(s->Set("x", "1"), errBatchClosed);
  auto e = db_->NewBatch();
  EXPECT_FALSE(e->Write());
}

// An open iterator never sees a write made by another thread after it was
// created: the on-disk engines read a snapshot, memdb holds writers back
// until the iterator is closed. Either way the write lands once it is.
TEST_P(ConformanceTest, WritesFromAnotherThreadDuringIteration) {
  Put({k1, k2, k3});
  auto it = std::move(*db_->Iterator(std::nullopt, std::nullopt));
  ASSERT_TRUE(it->Valid());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    EXPECT_FALSE(db_->Set(Bytes("\x02\x01", 2), "new"));
    EXPECT_FALSE(db_->Delete(k3));
    done = true;
  });
  std::vector<Bytes> seen;
  for (; it->Valid(); it->Next()) {
    seen.push_back(it->Key());
    EXPECT_EQ(it->Value(), "v" + seen.back());
  }
  EXPECT_EQ(seen, (std::vector<Bytes>{k1, k2, k3}));
  EXPECT_FALSE(it->Close());
  writer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(MustGet(Bytes("\x02\x01", 2)), OptBytes("new"));
  EXPECT_EQ(MustGet(k3), std::nullopt);
  auto after = std::move(*db_->Iterator(std::nullopt, std::nullopt));
  EXPECT_EQ(Drain(*after), (std::vector<Bytes>{k1, k2, Bytes("\x02\x01", 2)}));
}

// Writes after an iterator is closed, and iterators kept open across the
// database's Close, are both safe.
TEST_P(ConformanceTest, IteratorOutlivesClose) {
  Put({k1, k2});
  auto it = std::move(*db_->Iterator(std::nullopt, std::nullopt));
  auto b = db_->NewBatch();
  ASSERT_FALSE(b->Set("x", "1"));
  EXPECT_FALSE(db_->Close());
  EXPECT_EQ(Drain(*it), (std::vector<Bytes>{k1, k2}));
  (void)b->Write();  // an error for on-disk backends; never a crash
  db_.reset();
}

INSTANTIATE_TEST_SUITE_P(Backends, ConformanceTest, ::testing::Values("memdb", "goleveldb", "pebbledb"),
                         [](const auto& info) { return info.param; });

TEST(RegistryTest, UnknownBackend) {
  auto r = NewDB("x", "rocksdb", "/nonexistent");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "unknown db_backend rocksdb, expected one of goleveldb,memdb,pebbledb");
}

TEST(RegistryTest, CreatorFailureIsWrappedAndFirstRegistrationWins) {
  const errors::Error boom = errors::New("boom");
  registerDBCreator(
      "failing", [&](const std::string&, const std::string&, const Options*) -> Result<std::unique_ptr<DB>> {
        return errors::Fail(boom);
      },
      false);
  // A second registration without force changes nothing.
  registerDBCreator("failing", [](const std::string&, const std::string&, const Options*) -> Result<std::unique_ptr<DB>> {
    return errors::Fail(errors::New("second"));
  }, false);
  auto r = NewDB("x", "failing", "/tmp");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "failed to initialize database: boom");
  EXPECT_TRUE(errors::Is(r.error(), boom));
  // A file-based backend that cannot create its directory fails the same way.
  TempDir d;
  const std::string file = d.path() + "/file";
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  for (const char* backend : {"goleveldb", "pebbledb"}) {
    auto bad = NewDB("x", backend, file);
    ASSERT_FALSE(bad.has_value()) << backend;
    EXPECT_TRUE(bad.error().Message().starts_with("failed to initialize database: ")) << bad.error().Message();
  }
}

TEST(RegistryTest, IsKeyInDomain) {
  const Bytes five("\x05"), six("\x06");
  EXPECT_TRUE(IsKeyInDomain(five, std::nullopt, std::nullopt));
  EXPECT_TRUE(IsKeyInDomain(five, five, six));
  EXPECT_FALSE(IsKeyInDomain(six, five, six));
  EXPECT_FALSE(IsKeyInDomain(Bytes("\x04"), five, std::nullopt));
  EXPECT_TRUE(IsKeyInDomain(Bytes("\x05\x00", 2), five, six));
}

TEST(RegistryTest, MaxOpenFilesOption) {
  EXPECT_EQ(MaxOpenFilesOption(nullptr), 0);
  struct Case {
    std::any value;
    int want;
  };
  const std::vector<Case> cases = {{100, 100}, {int64_t{500}, 500}, {std::string("200"), 200}, {0, 0},
                                   {-5, 0},    {std::string("abc"), 0}, {3.5, 0}, {std::any(), 0},
                                   {std::string("12x"), 0}, {int64_t{1} << 40, 0}};
  for (size_t i = 0; i < cases.size(); ++i) {
    MapOptions o;
    if (cases[i].value.has_value()) o.Set("maxopenfiles", cases[i].value);
    EXPECT_EQ(MaxOpenFilesOption(&o), cases[i].want) << i;
  }
}

// Files of the database named "application" live in application.db.
class OnDiskTest : public ::testing::TestWithParam<std::string> {};

TEST_P(OnDiskTest, DirectoryNameAndReopen) {
  TempDir d;
  const std::string nested = d.path() + "/a/b";  // parents are created
  {
    auto r = NewDB("application", GetParam(), nested);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    ASSERT_FALSE((*r)->Set("k", "v"));
    ASSERT_FALSE((*r)->Close());
  }
  EXPECT_TRUE(std::filesystem::is_directory(nested + "/application.db"));
  auto r = NewDB("application", GetParam(), nested);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(*(*r)->Get("k"), OptBytes("v"));
}

// A child writes synced batches and is killed with SIGKILL the moment the
// last WriteSync returns; every batch it reported must be there, whole.
TEST_P(OnDiskTest, SyncedBatchesSurviveSigkill) {
  TempDir d;
  constexpr int kBatches = 20;
  ASSERT_TRUE(testing::WriteBatchesAndKill(GetParam(), d.path(), kBatches));

  auto r = NewDB("crash", GetParam(), d.path());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  auto it = std::move(*(*r)->Iterator(std::nullopt, std::nullopt));
  int n = 0;
  for (; it->Valid(); it->Next(), ++n) {
    const Bytes want = fmt::format("b{:04}k{}", n / 10, n % 10);
    ASSERT_EQ(it->Key(), want);
    ASSERT_EQ(it->Value(), "v" + want.substr(1));
  }
  EXPECT_EQ(n, kBatches * 10);
}

INSTANTIATE_TEST_SUITE_P(Backends, OnDiskTest, ::testing::Values("goleveldb", "pebbledb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace framework::store::db
