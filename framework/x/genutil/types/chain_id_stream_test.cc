/*
 * Runs the chain id scanner over small documents held in memory, over generated ones too large to
 * hold, and over readers that fail at a chosen byte. The small cases go through chainID, which
 * folds a result into one string so that tables can list successes and errors side by side. The
 * generated cases count the bytes they hand out, so a test can show that a large input really
 * passed through. The failing reader shows where the scanner stops reading, and the last test
 * compares peak memory before and after the scan.
 */
#include <sys/resource.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "framework/x/genutil/types/genesis.h"

namespace framework::x::genutil::types {
namespace {

namespace fe = framework::errors;

// The prefix keeps the outcomes apart: an id that happens to read like an error text still begins
// with "ok:".
std::string chainID(std::string_view doc) {
  StringReader r(doc);
  auto id = ParseChainIDFromGenesis(r);
  return id ? "ok:" + *id : "err:" + id.error().Message();
}

// A genesis made on the fly: a head, `repeats` copies of a member body,
// then a tail, delivered `chunk` bytes per read. Nothing is held but the
// current piece, so the scanner's memory is the only memory in play.
class GeneratedReader final : public Reader {
 public:
  GeneratedReader(std::string head, std::string body, size_t repeats, std::string tail, size_t chunk = 1 << 20)
      : head_(std::move(head)), body_(std::move(body)), repeats_(repeats), tail_(std::move(tail)), chunk_(chunk) {}

  fe::Result<size_t> Read(char* buf, size_t n) override {
    // The smaller of the two limits wins, so a caller with a 64 KiB buffer never gets the default
    // 1 MiB chunk.
    n = std::min(n, chunk_);
    size_t done = 0;
    // Fills the request across piece borders, so one read may hold the end of the head and several
    // bodies. It comes back short only when the tail is used up, and the read after that gives 0,
    // the end of input.
    while (done < n) {
      const std::string* piece = current();
      if (piece == nullptr) break;
      const size_t k = std::min(n - done, piece->size() - off_);
      std::memcpy(buf + done, piece->data() + off_, k);
      done += k;
      off_ += k;
      total_ += k;
      // Also true at once for an empty piece, where nothing was copied. An empty head is therefore
      // stepped over instead of being taken for the end of the input.
      if (off_ == piece->size()) {
        off_ = 0;
        ++index_;
      }
    }
    return done;
  }
  uint64_t total() const { return total_; }

 private:
  // Position 0 is the head, 1 to repeats_ are the body and repeats_ + 1 is the tail. With 20000
  // repeats the tail sits at 20001, and anything later is the end.
  const std::string* current() const {
    if (index_ == 0) return &head_;
    if (index_ <= repeats_) return &body_;
    if (index_ == repeats_ + 1) return &tail_;
    return nullptr;
  }
  std::string head_, body_;
  size_t repeats_;
  std::string tail_;
  size_t chunk_;
  size_t index_ = 0, off_ = 0;
  uint64_t total_ = 0;
};

TEST(ChainIDStream, FoundAfterALargeAppStateAndNeverInsideNestedValues) {
  // Every kind of value before the key, a "chain_id" nested in it, and the
  // real one last.
  const std::string body =
      R"({"address":"halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpjnp7du","coins":[{"denom":"stake","amount":"1000"}],)"
      R"("chain_id":"nested","n":-1.5e+3,"t":true,"f":false,"z":null,"s":"a\"b\\c\u00e9\n"},)";
  // Each body ends in a comma, so the tail has to open with one more element, the {}, before it
  // closes the array.
  GeneratedReader r(R"({"genesis_time":"2024-01-01T00:00:00Z","app_state":[)", body, 20000,
                    R"({}],"chain_id":"big-chain","app_hash":null})");
  auto id = ParseChainIDFromGenesis(r);
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, "big-chain");

  // Both keys sit below the top level, so the document counts as having no chain id at all.
  EXPECT_EQ(chainID(R"({"app_state":{"chain_id":"inner"},"x":[{"chain_id":"deeper"}]})"),
            "err:missing chain-id in genesis file");
  EXPECT_EQ(chainID(R"({"Chain_ID":"case matters"})"), "err:missing chain-id in genesis file");
}

TEST(ChainIDStream, ChainIDChecks) {
  // Exactly the limit: 50 letters pass, and the next case adds one "d" and is refused.
  const std::string fifty(50, 'c');
  struct Case {
    std::string doc, want;
  } cases[] = {
      {R"({"chain_id":")" + fifty + R"("})", "ok:" + fifty},
      {R"({"chain_id":")" + fifty + R"(d"})", "err:chain_id in genesis doc is too long (max: 50)"},
      // Escapes count by the bytes they decode to: 25 two-byte letters.
      {R"({"chain_id":")" + std::string(25 * 6, ' ') + R"("})", "err:genesis doc must include non-empty chain_id"},
      {R"({"chain_id":")" + [] {
         std::string s;
         // Six characters in the document for each letter, 150 in all, but only two bytes once
         // decoded. The id is therefore 50 bytes long and just fits.
         for (int i = 0; i < 25; ++i) s += "\\u00e9";
         return s;
       }() + R"("})",
       "ok:" + [] {
         std::string s;
         // The same letter as UTF-8 bytes: the id comes back decoded, not as it was written.
         for (int i = 0; i < 25; ++i) s += "\xc3\xa9";
         return s;
       }()},
      {R"({"chain_id":" "})", "err:genesis doc must include non-empty chain_id"},
      {"{\"chain_id\":\"\\u3000\\t\"}", "err:genesis doc must include non-empty chain_id"},
      {R"({"chain_id":""})", "err:genesis doc must include non-empty chain_id"},
      {R"({"chain_id":null})", "err:genesis doc must include non-empty chain_id"},
      {R"({"chain_id":" padded "})", "ok: padded "},
      {R"({"chain_id":7})", "err:cannot unmarshal 7 into chain_id of type string"},
  };
  // The value of 150 spaces is over the limit too, yet it is reported as empty because the blank
  // check comes before the length check.
  for (const auto& c : cases) EXPECT_EQ(chainID(c.doc), c.want) << c.doc;
}

TEST(ChainIDStream, MalformedDocuments) {
  struct Case {
    // An object that simply ends after a member, or is closed by "]", is reported as lacking the
    // chain id and not as a syntax error. A comma changes that: after it a key has to follow, so
    // "}" is then an invalid character.
    std::string doc, want;
  } cases[] = {
      {"", "err:EOF"},
      {"  [1]", "err:expected {, got ["},
      {R"("text")", "err:expected {, got text"},
      {"true", "err:expected {, got true"},
      {"{}", "err:missing chain-id in genesis file"},
      {R"({"a":1})", "err:missing chain-id in genesis file"},
      {R"({"a":1)", "err:missing chain-id in genesis file"},
      {R"({"a":1]})", "err:missing chain-id in genesis file"},
      {"{12:1}", "err:expected string for the key type, got 12"},
      {"{[1]:1}", "err:expected string for the key type, got ["},
      {R"({"a":1 "chain_id":"x"})", "err:invalid character '\"' after object key:value pair"},
      {R"({"a":1,})", "err:invalid character '}' looking for beginning of object key string"},
      {R"({"a" 1})", "err:invalid character '1' after object key"},
      {R"({"a":[1,}],"chain_id":"x"})", "err:invalid character '}' looking for beginning of value"},
      {R"({"a":"x)", "err:unexpected end of JSON input"},
      {"{\"a\":\"\x01\",\"chain_id\":\"x\"}", "err:invalid character '\\x01' in string literal"},
      {R"({"a":"\q","chain_id":"x"})", "err:invalid character 'q' in string escape code"},
      {R"({"a":01,"chain_id":"x"})", "err:invalid character '1' after object key:value pair"},
      {R"({"a":tru,"chain_id":"x"})", "err:invalid character ',' in literal true (expecting 'e')"},
      {R"({"a":1.e5,"chain_id":"x"})", "err:invalid character 'e' after decimal point in numeric literal"},
  };
  for (const auto& c : cases) EXPECT_EQ(chainID(c.doc), c.want) << c.doc;

  // Nesting is bounded; the bound itself is accepted.
  const std::string ok = R"({"a":)" + std::string(255, '[') + std::string(255, ']') + R"(,"chain_id":"x"})";
  // 255 arrays inside the outer object make 256 levels and pass; the 257 tried next make 258 and
  // fail.
  EXPECT_EQ(chainID(ok), "ok:x");
  const std::string deep = R"({"a":)" + std::string(257, '[') + std::string(257, ']') + R"(,"chain_id":"x"})";
  EXPECT_EQ(chainID(deep), "err:JSON nests deeper than 256 levels");
}

// Fails every read after the first `good` bytes.
class FailingReader final : public Reader {
 public:
  FailingReader(std::string data, size_t good) : data_(std::move(data)), good_(good) {}
  fe::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= good_) return fe::Fail(fe::New("disk on fire"));
    // Hands out one byte at a time whatever the buffer size, so the scanner cannot get ahead of
    // what it asks for. That is what makes the position of a failure exact.
    const size_t k = std::min({n, size_t{1}, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t good_, pos_ = 0;
};

TEST(ChainIDStream, ReadsNothingPastTheChainIDAndReturnsReadErrors) {
  const std::string head = R"({"app_state":{"x":[1,2]},"chain_id":"stop-here")";
  // Byte by byte, failing right after the value's closing quote.
  FailingReader after(head + R"(,"rest":)" + std::string(1000, '['), head.size());
  auto id = ParseChainIDFromGenesis(after);
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, "stop-here");

  // The cuts fall before the first byte, inside the key "app_state" and inside the key "chain_id".
  // Each time the reader's own error must come back, not a complaint about the JSON.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{30}}) {
    FailingReader early(head, cut);
    auto err = ParseChainIDFromGenesis(early);
    ASSERT_FALSE(err.has_value()) << cut;
    EXPECT_EQ(err.error().Message(), "disk on fire") << cut;
  }
}

long maxRSSKiB() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  // Linux reports this in KiB. It is the highest value the process has reached and does not go
  // down, so the difference of two calls shows only growth of the peak.
  return ru.ru_maxrss;
}

TEST(ChainIDStream, TwoHundredMegabytesStayWithinTheBuffer) {
  // A 100 MB string, a 40 MB key and 60 MB of records before the chain id.
  const std::string megabyte(1 << 20, 'x');
  // Three generators back to back, through one reader.
  class Chain final : public Reader {
   public:
    explicit Chain(std::vector<std::unique_ptr<GeneratedReader>> parts) : parts_(std::move(parts)) {}
    fe::Result<size_t> Read(char* buf, size_t n) override {
      while (i_ < parts_.size()) {
        auto got = parts_[i_]->Read(buf, n);
        // Data and errors go straight back to the caller. Only a 0 moves on to the next part;
        // passed on, it would look like the end of the whole document.
        if (!got || *got > 0) return got;
        ++i_;
      }
      return size_t{0};
    }
    uint64_t total() const {
      uint64_t t = 0;
      for (const auto& p : parts_) t += p->total();
      return t;
    }

   private:
    std::vector<std::unique_ptr<GeneratedReader>> parts_;
    size_t i_ = 0;
  };
  std::vector<std::unique_ptr<GeneratedReader>> parts;
  parts.push_back(std::make_unique<GeneratedReader>(R"({"long":")", megabyte, 100, "\","));
  // A key of 40 MiB: it has to be skipped without being held, although the scanner needs the text
  // of each key to compare it.
  parts.push_back(std::make_unique<GeneratedReader>("\"", megabyte, 40, "\":0,\"records\":["));
  // A record is 82 bytes, so the 786432 copies come to about 61.5 MiB and carry the total past the
  // 200 MiB checked below. The null in the tail follows the last record's comma.
  parts.push_back(std::make_unique<GeneratedReader>(
      "", R"({"address":"halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpjnp7du","amount":"123456789"},)", 60 * 1024 * 1024 / 80,
      R"(null],"chain_id":"after-200-mb"})"));
  Chain r(std::move(parts));

  // Taken once the generators and their megabyte pieces exist, so that their memory is not charged
  // to the scan.
  const long before = maxRSSKiB();
  auto id = ParseChainIDFromGenesis(r);
  const long after = maxRSSKiB();
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, "after-200-mb");
  // Guards the memory check: a scan that gave up early would stay small for the wrong reason.
  EXPECT_GT(r.total(), uint64_t{200} << 20);
  // The scanner holds one 64 KiB buffer; allow for the allocator's slack.
  EXPECT_LT(after - before, 8 * 1024) << "peak resident set grew by " << (after - before) << " KiB";
}

}  // namespace
}  // namespace framework::x::genutil::types
