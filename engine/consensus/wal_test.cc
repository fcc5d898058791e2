/*
 * Runs the log's codec, search and repair against fixed bytes, hand-made damage and real files in
 * a temporary directory. Encoding and decoding are held to known hex records, with the re-encoded
 * bytes as the measure of equality. The search and repair tests write through a started log, then
 * read or overwrite the files behind it; where a test damages or repairs the head, the log is
 * closed first by leaving its scope. The last part feeds the same payloads to the direct vote
 * decoder and to the generated parser and compares what they return. DecodeAll, EncodeRecord,
 * VoteRecord and At come from the shared test helpers.
 */
#include "engine/consensus/wal.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <google/protobuf/arena.h>
#include <google/protobuf/timestamp.pb.h>
#include <gtest/gtest.h>

#include "engine/consensus/crc32c.h"
#include "engine/consensus/wal_proto.h"
#include "engine/consensus/test_util.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/json/json.h"
#include "olvenar/types/types.pb.h"

namespace engine::consensus {
namespace {

namespace fs = std::filesystem;
namespace af = engine::libs::autofile;
namespace fe = framework::errors;
using namespace testutil;

// A fresh directory for each test, removed with its contents at the end. In a test or fixture it
// is declared before the log that uses it, so that the log is destroyed, and its files closed,
// before the directory goes.
struct TempDir {
  fs::path path;
  TempDir() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/qv-wal-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  // The cs.wal directory does not exist yet: NewWAL creates it, or a fixture that places files
  // before the log is opened.
  std::string Head() const { return path / "cs.wal" / "wal"; }
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a wrong
// record count or content rather than as an error here.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Replaces the whole file. The temporary stream is destroyed at the end of the statement, so the
// bytes have been handed to the kernel when this returns.
void WriteFile(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// Record fixtures from tests/oracles/consensus_wal_vectors.py.
constexpr char kEndHeight1[] = "2ad11d3d000000140a0c0880e2cfaa061080cab5ee01120422020801";
constexpr char kVoteMsgInfo[] =
    "8b33afdf000000cb0a060881e2cfaa0612c00112bd010aba0132b7010ab4010801100c180122480a20aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa122408031220cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc2a080880e2cfaa06107b321411111111111111111111111111111111111111113803424022222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222";
constexpr char kTimeout[] = "137898630000001c0a060882e2cfaa0612121a100a0808011080cab5ee01100718022005";

// The table version and the dispatching Value are checked on every CPU, the hardware version where
// there is one. The fixed vectors come first, so the skip further down gives up just the
// comparison of the two implementations.
TEST(WALEncoding, Crc32cVectorsForBothImplementations) {
  struct Case {
    std::string data;
    uint32_t want;
  } cases[] = {{"123456789", 0xE3069283},
               {"", 0},
               {std::string(32, '\0'), 0x8A9136AA},
               {[] {
                  std::string s;
                  for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>(i));
                  return s;
                }(),
                0xC1CAEBE5}};
  for (const auto& tc : cases) {
    EXPECT_EQ(crc32c::ValueTable(tc.data), tc.want) << tc.data.size();
    EXPECT_EQ(crc32c::Value(tc.data), tc.want) << tc.data.size();
    if (crc32c::HasHardware()) {
      EXPECT_EQ(crc32c::ValueHardware(tc.data), tc.want) << tc.data.size();
    }
  }
  // Every length and alignment the slicing and the 8-byte steps meet.
  if (!crc32c::HasHardware()) GTEST_SKIP() << "no SSE4.2 on this CPU";
  // A fixed seed, so that a mismatch comes back on the next run with the same bytes.
  std::mt19937 rng(7);
  std::string buf(300, '\0');
  for (auto& c : buf) c = static_cast<char>(rng());
  // Offsets 0 to 8 take the start through all eight alignments of a word. Lengths grow by 7, which
  // shares no factor with 8, so the leftover bytes after the 8-byte steps also take every value:
  // lengths 0, 7, 14, 21 leave 0, 7, 6, 5.
  for (size_t off = 0; off < 9; ++off)
    for (size_t len = 0; len + off <= buf.size(); len += 7) {
      std::string_view s(buf.data() + off, len);
      ASSERT_EQ(crc32c::ValueHardware(s), crc32c::ValueTable(s)) << off << "/" << len;
    }
}

TEST(WALEncoding, RecordsMatchTheOracle) {
  struct Case {
    std::string name;
    TimedWALMessage msg;
    const char* hex;
  } cases[] = {
      {"end height 1", {At(1700000000, 500000000), EndHeightMessage{1}}, kEndHeight1},
      {"own vote", {At(1700000001), VoteRecord()}, kVoteMsgInfo},
      {"timeout", {At(1700000002), timeoutInfo{1500000000, 7, 2, types::RoundStepPrevoteWait}}, kTimeout},
  };
  // Both directions are tested: the message must encode to the hex, and the hex must decode to one
  // record that encodes to the same hex again.
  for (const auto& tc : cases) {
    EXPECT_EQ(Hex(EncodeRecord(tc.msg)), tc.hex) << tc.name;
    Error end;
    auto back = DecodeAll(Unhex(tc.hex), &end);
    ASSERT_EQ(back.size(), 1u) << tc.name << ": " << end.Message();
    EXPECT_TRUE(fe::Is(end, af::ErrEOF)) << end.Message();  // a clean end is no corruption
    EXPECT_FALSE(IsDataCorruptionError(end));
    EXPECT_EQ(back[0].Time, tc.msg.Time) << tc.name;
    // msgInfo holds its message through a pointer, so the records are compared by their log text;
    // the re-encoding on the next line also covers fields that the short text may leave out.
    EXPECT_EQ(WALMessageString(back[0].Msg), WALMessageString(tc.msg.Msg)) << tc.name;
    EXPECT_EQ(Hex(EncodeRecord(back[0])), tc.hex) << tc.name;
  }
  auto mi = std::get<msgInfo>(DecodeAll(Unhex(kVoteMsgInfo))[0].Msg);
  EXPECT_EQ(mi.PeerID, "");
  // The cast is to a reference, so a message of another type throws and fails the test instead of
  // giving a null pointer.
  EXPECT_EQ(dynamic_cast<VoteMessage&>(*mi.Msg).Vote->ValidatorIndex, 3);
}

// A precommit whose extension has `ext` bytes.
TimedWALMessage PaddedRecord(size_t ext) {
  auto v = OracleVote();
  // An extension belongs to a precommit; the direct-path cases below list one on a prevote among
  // the votes that are turned away.
  v->Type = ::engine::types::PrecommitType;
  v->Extension = std::string(ext, 'e');
  v->ExtensionSignature = std::string(64, '\x44');
  auto m = std::make_shared<VoteMessage>();
  m->Vote = v;
  return TimedWALMessage{At(1700000000), msgInfo{m, ""}};
}

// The extension size that makes the payload exactly `payload` bytes,
// approached from below (a record over the cap is not encoded at all).
size_t ExtensionFor(size_t payload) {
  size_t ext = 1000;
  // Everything in the payload except the extension itself, measured on a small record; the 8 is
  // the record header.
  const size_t overhead = EncodeRecord(PaddedRecord(ext)).size() - 8 - ext;
  ext = payload - overhead - 16;  // the longer length prefixes at a megabyte
  // Adds the shortfall until the payload is exact. At 1000 bytes the six nested length prefixes
  // take two bytes each, near a megabyte three, so the overhead grows by 6. Starting 16 below the
  // target, the first try comes out 10 bytes short and the second fits. A margin smaller than that
  // growth would begin above the cap, where EncodeRecord has no record to measure.
  for (size_t got; (got = EncodeRecord(PaddedRecord(ext)).size() - 8) < payload;) ext += payload - got;
  return ext;
}

// Tests both sides of the limit: a payload of exactly 1048600 bytes is written and read back, one
// byte more is refused.
TEST(WALEncoding, PayloadCap) {
  StringWriter w;
  WALEncoder enc(&w);
  const size_t ext = ExtensionFor(maxMsgSizeBytes);
  Error ok = enc.Encode(PaddedRecord(ext));
  ASSERT_EQ(ok, Error()) << ok.Message();
  ASSERT_EQ(w.out.size(), 8 + maxMsgSizeBytes);
  EXPECT_EQ(Hex(w.out.substr(4, 4)), "00100018");  // 1048600, big-endian
  auto back = DecodeAll(w.out);
  EXPECT_EQ(back.size(), 1u);

  // Emptied so that the last check sees whatever the refused record might have written.
  w.out.clear();
  Error err = enc.Encode(PaddedRecord(ext + 1));
  EXPECT_EQ(err.Message(), "msg is too big: 1048601 bytes, max: 1048600 bytes");
  EXPECT_TRUE(w.out.empty());  // refused before anything was written
}

TEST(WALEncoding, EveryDecodeFailureIsDataCorruption) {
  // Each case puts this good record in front of the damaged one, so exactly one record must come
  // back before the error.
  const std::string rec = Unhex(kEndHeight1);
  // Frames a payload with a correct checksum and length, so that decoding gets past both checks
  // and fails on the payload's content.
  auto withPayload = [](const std::string& payload) {
    std::string h(8, '\0');
    uint32_t crc = crc32c::Value(payload), len = static_cast<uint32_t>(payload.size());
    // Big-endian, highest byte first: shifts of 24, 16, 8 and 0, so a length of 8 is written as 00
    // 00 00 08.
    for (int i = 0; i < 4; ++i) {
      h[i] = static_cast<char>(crc >> (24 - 8 * i));
      h[4 + i] = static_cast<char>(len >> (24 - 8 * i));
    }
    return h + payload;
  };
  // The length is a single byte, which holds for messages under 128 bytes; a longer one would need
  // a two-byte varint.
  auto timed = [](const std::string& walMessage) {
    // time {1700000000}, msg <walMessage>
    return Unhex("0a060880e2cfaa06") + "\x12" + std::string(1, static_cast<char>(walMessage.size())) + walMessage;
  };
  std::string flipped = rec;
  // Index 8 is the first payload byte, just after the header. The header keeps its checksum
  // 2ad11d3d, which is the 718347581 reported as read, while the computed value differs.
  flipped[8] = static_cast<char>(flipped[8] ^ 1);
  // 00100019 is 1048601. The checksum and payload stay as they were, so the length is the one
  // thing wrong.
  std::string tooLong = rec.substr(0, 4) + Unhex("00100019") + rec.substr(8);
  // The cases follow the order of the decoder's checks: header, payload length, checksum,
  // protobuf, conversion. The cut cases keep 5 of the 8 header bytes, or the header and 4 of the
  // 20 payload bytes. In the timeout case the step is the varint 80 02, which is 0 + 2 * 128 =
  // 256, one more than a uint8 holds.
  struct Case {
    std::string name;
    std::string data;
    std::string want;
  } cases[] = {
      {"cut in the header", rec + rec.substr(0, 5), "DataCorruptionError[failed to read header: unexpected EOF]"},
      {"cut in the payload", rec + rec.substr(0, 12), "DataCorruptionError[failed to read data: unexpected EOF]"},
      {"length one above the cap", rec + tooLong,
       "DataCorruptionError[length 1048601 exceeded maximum possible value of 1048600 bytes]"},
      {"flipped payload bit", rec + flipped, "DataCorruptionError[checksums do not match: read: 718347581, actual: 496167552]"},
      {"not a protobuf", rec + withPayload("\xff\xff"),
       "DataCorruptionError[failed to decode data: malformed TimedWALMessage]"},
      {"no message", rec + withPayload(Unhex("0a060880e2cfaa06")),
       "DataCorruptionError[WALMessage msg from proto error: message is nil]"},
      {"no case", rec + withPayload(timed("")),
       "DataCorruptionError[WALMessage msg from proto error: from proto: wal message not recognized: <nil>]"},
      {"timeout step 256", rec + withPayload(timed(Unhex("1a03208002"))),
       "DataCorruptionError[WALMessage msg from proto error: denying message due to possible overflow: uint8 "
       "overflow]"},
      {"empty envelope", rec + withPayload(timed(Unhex("12020a00"))),
       "DataCorruptionError[WALMessage msg from proto error: unwrap message: unknown message: <nil>]"},
      {"invalid vote", rec + withPayload(timed(Unhex("12080a0632040a020801"))),
       "DataCorruptionError[WALMessage msg from proto error: MsgInfo msg from proto error: negative or zero Height]"},
  };
  for (const auto& tc : cases) {
    Error end;
    auto got = DecodeAll(tc.data, &end);
    EXPECT_EQ(got.size(), 1u) << tc.name;
    EXPECT_TRUE(IsDataCorruptionError(end)) << tc.name << ": " << end.Message();
    EXPECT_EQ(end.Message(), tc.want) << tc.name;
  }
  Error end;
  DecodeAll(rec + rec.substr(0, 5), &end);
  // The cause must stay reachable through both wrappers, the read failure and DataCorruptionError,
  // so that callers can tell a torn end from other damage.
  EXPECT_TRUE(fe::Is(end, ErrUnexpectedEOF));
  // The length is judged before anything more is read: the data behind a
  // too-long header is the next thing decoded.
  StringReader rd(tooLong.substr(0, 8) + rec);
  WALDecoder dec(&rd);
  EXPECT_TRUE(IsDataCorruptionError(dec.Decode().error()));
  auto next = dec.Decode();
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(std::get<EndHeightMessage>(next->Msg).Height, 1);
}

TEST(WALEncoding, JSONNamesOfTheRecords) {
  // The type names must be registered before the first Marshal, since the "type" and "value"
  // wrapper is built from them.
  engine::crypto::ed25519::RegisterJSONTypes();
  RegisterJSONTypes();
  auto t = engine::libs::json::Marshal(timeoutInfo{1500000000, 7, 2, types::RoundStepPrevoteWait});
  ASSERT_TRUE(t);
  // 64-bit integers are written as strings (duration, height), the smaller ones as plain numbers
  // (round, step).
  EXPECT_EQ(*t, R"({"type":"olvenar/wal/TimeoutInfo","value":{"duration":"1500000000","height":"7","round":2,"step":5}})");
  auto e = engine::libs::json::Marshal(EndHeightMessage{1});
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, R"({"type":"olvenar/wal/EndHeightMessage","value":{"height":"1"}})");
  auto m = engine::libs::json::Marshal(std::get<msgInfo>(VoteRecord(1, "peer-1")));
  ASSERT_TRUE(m);
  // rfind with position 0 can match at the start alone, which makes it a prefix test; the vote's
  // own fields are not pinned here.
  EXPECT_EQ(m->rfind(R"({"type":"olvenar/wal/MsgInfo","value":{"msg":{"type":"olvenar/Vote","value":{"vote":{)", 0), 0u)
      << *m;
  EXPECT_NE(m->find(R"(,"peer_key":"peer-1"}})"), std::string::npos) << *m;
}

// A started log that is stopped when the scope ends. A test that wants to read or change the files
// of a closed log wraps it in a block of its own.
struct OpenWAL {
  std::unique_ptr<BaseWAL> wal;
  explicit OpenWAL(const std::string& head, std::vector<af::GroupOption> opts = {}) {
    // With an hour between the group's periodic checks, none is due during a test, so files rotate
    // where the test calls RotateFile.
    opts.push_back(af::GroupCheckDuration(std::chrono::hours(1)));
    auto w = NewWAL(head, std::move(opts));
    // gtest's ASSERT macros return from the function and cannot be used in a constructor, so a
    // failure is thrown and gtest reports it.
    if (!w) throw std::runtime_error(w.error().Message());
    wal = std::move(*w);
    if (Error e = wal->Start()) throw std::runtime_error(e.Message());
  }
  ~OpenWAL() {
    wal->Stop();
    // Stop alone does not wait for the group's check task. Without Wait the task could still be
    // running when the directory is removed.
    wal->Wait();
  }
};

TEST(WALEncoding, ANewLogHoldsTheHeightZeroMarker) {
  TempDir d;
  {
    OpenWAL w(d.Head());
    EXPECT_EQ(fs::status(fs::path(d.Head()).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    Error end;
    // The file is read while the log is open: the marker must be on disk as soon as Start returns,
    // with no write from the test.
    auto recs = DecodeAll(ReadFile(d.Head()), &end);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(std::get<EndHeightMessage>(recs[0].Msg).Height, 0);
    EXPECT_TRUE(fe::Is(end, af::ErrEOF));
    // Write only buffers; WriteSync reaches the file.
    ASSERT_EQ(w.wal->Write(VoteRecord(1)), Error());
    EXPECT_EQ(DecodeAll(ReadFile(d.Head())).size(), 1u);
    ASSERT_EQ(w.wal->WriteSync(VoteRecord(2)), Error());
    // The sync also carries out the buffered vote 1, ahead of vote 2: marker, vote 1, vote 2.
    EXPECT_EQ(DecodeAll(ReadFile(d.Head())).size(), 3u);
  }
  // A restart on a log that is not empty writes no second marker.
  OpenWAL again(d.Head());
  EXPECT_EQ(DecodeAll(ReadFile(d.Head())).size(), 3u);
}

// Markers 1 to 4, one file each, above a file without markers and a
// first file of garbage that any read of it would report.
struct MarkedLog {
  // Must stay above w: members are destroyed in reverse order, so the log stops before its
  // directory is deleted.
  TempDir d;
  std::unique_ptr<OpenWAL> w;
  explicit MarkedLog(bool marker_in_head) {
    // Made by hand because the two files must be in place before the log is opened.
    fs::create_directories(fs::path(d.Head()).parent_path());
    // Read as a record, "garb" is the checksum and "age!" the length, 1634166049, far above the
    // cap, so decoding fails at the first header.
    WriteFile(d.Head() + ".000", "garbage!garbage!");
    // The head is not empty, so Start adds no height-0 marker, and this file keeps a vote alone.
    WriteFile(d.Head(), EncodeRecord({At(1700000000), VoteRecord(0)}));
    w = std::make_unique<OpenWAL>(d.Head());
    for (int64_t h = 1; h <= 4; ++h) {
      // Rotating before each marker puts marker h and vote h together at the start of a new head.
      // After the loop the head holds marker 4 and vote 4.
      w->wal->Group().RotateFile();
      EXPECT_EQ(w->wal->WriteSync(EndHeightMessage{h}), Error());
      EXPECT_EQ(w->wal->WriteSync(VoteRecord(static_cast<int32_t>(h))), Error());
    }
    // One more rotation leaves a head without any marker, so a search has to go down one file to
    // meet marker 4.
    if (!marker_in_head) {
      w->wal->Group().RotateFile();
      EXPECT_EQ(w->wal->WriteSync(VoteRecord(9)), Error());
    }
  }
};

TEST(WALSearch, FindsAMarkerInARotatedFileAndReadsOnThroughTheHead) {
  MarkedLog log(true);
  auto r = log.w->wal->SearchForEndHeight(2, {});
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_TRUE(r->found);
  // The decoder borrows the reader that r owns, so r must outlive it.
  WALDecoder dec(r->reader.get());
  std::vector<std::string> after;
  for (;;) {
    auto m = dec.Decode();
    if (!m) {
      EXPECT_TRUE(fe::Is(m.error(), af::ErrEOF)) << m.error().Message();
      break;
    }
    after.push_back(WALMessageString(m->Msg));
  }
  r->reader->Close();
  // Reading begins just after marker 2, with the vote in the same file, and goes on across two
  // file boundaries into the head.
  std::vector<std::string> want = {WALMessageString(VoteRecord(2)), "EndHeightMessage{3}", WALMessageString(VoteRecord(3)),
                                   "EndHeightMessage{4}", WALMessageString(VoteRecord(4))};
  EXPECT_EQ(after, want);
}

TEST(WALSearch, StopsAtTheNewestFileWhoseLastMarkerIsBelowTheHeight) {
  for (bool marker_in_head : {true, false}) {
    MarkedLog log(marker_in_head);
    // The newest marker is 4, below 5, so no older file can hold 5 and the search ends there. For
    // height 0 no marker from 4 down to 1 is below the target, so the search reaches the first
    // file.
    auto r = log.w->wal->SearchForEndHeight(5, {});
    ASSERT_TRUE(r) << marker_in_head << ": " << r.error().Message();  // the garbage was never read
    EXPECT_FALSE(r->found);
    EXPECT_EQ(r->reader, nullptr);
    // A search that has to go down to the garbage meets it.
    auto deep = log.w->wal->SearchForEndHeight(0, {});
    ASSERT_FALSE(deep);
    EXPECT_TRUE(IsDataCorruptionError(deep.error())) << deep.error().Message();
  }
}

TEST(WALSearch, DamagedRecordsAreSkippedOnlyWhenAsked) {
  TempDir d;
  {
    // The file holds marker 0, vote 1 and marker 1, in that order.
    OpenWAL w(d.Head());
    ASSERT_EQ(w.wal->WriteSync(VoteRecord(1)), Error());
    ASSERT_EQ(w.wal->WriteSync(EndHeightMessage{1}), Error());
  }
  // Damage the vote, the record after the height-0 marker.
  std::string data = ReadFile(d.Head());
  StringReader rd(data);
  WALDecoder dec(&rd);
  // Decoding marker 0 moves Offset to its end, which is where the vote begins.
  ASSERT_TRUE(dec.Decode());
  const size_t vote = dec.Offset();
  // Byte 20 is past the 8-byte header, so the checksum fails while the length stays right. That
  // lets a lenient reader step over the record to the next one.
  data[vote + 20] = static_cast<char>(data[vote + 20] ^ 0xff);
  WriteFile(d.Head(), data);
  // The reopening must leave the damaged vote in place: it has its full length and a whole record
  // after it, so it is no torn tail.
  OpenWAL w(d.Head());
  auto strict = w.wal->SearchForEndHeight(1, {});
  ASSERT_FALSE(strict);
  EXPECT_TRUE(IsDataCorruptionError(strict.error()));
  auto lenient = w.wal->SearchForEndHeight(1, WALSearchOptions{true});
  ASSERT_TRUE(lenient) << lenient.error().Message();
  EXPECT_TRUE(lenient->found);
  lenient->reader->Close();
  // Height 0 is found in a new log, with the records after it.
  auto zero = w.wal->SearchForEndHeight(0, {});
  ASSERT_TRUE(zero);
  // Found even without the lenient option, because marker 0 stands before the damaged vote.
  EXPECT_TRUE(zero->found);
  zero->reader->Close();
}

// Votes 1 to 5, with one payload bit flipped in record number `damaged`. Counting starts at 1, so
// 0 damages none.
std::string FiveRecords(int damaged) {
  std::string out;
  for (int i = 1; i <= 5; ++i) {
    std::string rec = EncodeRecord({At(1700000000 + i), VoteRecord(i, "peer")});
    if (i == damaged) rec[40] = static_cast<char>(rec[40] ^ 0x10);
    out += rec;
  }
  return out;
}

TEST(WALRepair, KeepsTheValidPrefix) {
  struct Case {
    std::string name;
    std::string data;
    size_t kept;
  } cases[] = {
      {"third damaged", FiveRecords(3), 2},
      {"first damaged", FiveRecords(1), 0},
      {"torn tail", FiveRecords(0).substr(0, FiveRecords(0).size() - 3), 4},
      {"clean", FiveRecords(0), 5},
      {"empty", "", 0},
  };
  for (const auto& tc : cases) {
    TempDir d;
    const std::string src = d.path / "src", dst = d.path / "dst";
    WriteFile(src, tc.data);
    // Longer-lived content in the target shows that the repair truncates it; in the empty and
    // first-damaged cases nothing may remain.
    WriteFile(dst, "old content");
    ASSERT_EQ(repairWalFile(engine::libs::os::DefaultFileSystem(), src, dst), Error()) << tc.name;
    const std::string repaired = ReadFile(dst);
    Error end;
    auto recs = DecodeAll(repaired, &end);
    EXPECT_EQ(recs.size(), tc.kept) << tc.name;
    EXPECT_TRUE(fe::Is(end, af::ErrEOF)) << tc.name << ": " << end.Message();
    // Each record written again with its own time: the same bytes.
    EXPECT_EQ(repaired, FiveRecords(0).substr(0, repaired.size())) << tc.name;
  }
  // An Error is true when it is set, so this expects a failure: a source that cannot be opened is
  // not treated as an empty log.
  EXPECT_TRUE(repairWalFile(engine::libs::os::DefaultFileSystem(), "/nonexistent/wal", "/tmp/x"));
}

TEST(WALRepair, HeadRepairBacksUpAndLeavesRotatedFiles) {
  TempDir d;
  {
    OpenWAL w(d.Head());
    // Marker 0 and vote 1 go to the rotated file .000, vote 2 to the new head. The block then
    // closes the log, which the repair requires.
    ASSERT_EQ(w.wal->WriteSync(VoteRecord(1)), Error());
    w.wal->Group().RotateFile();
    ASSERT_EQ(w.wal->WriteSync(VoteRecord(2)), Error());
  }
  const std::string chunk = ReadFile(d.Head() + ".000");
  const std::string damaged = ReadFile(d.Head()) + FiveRecords(3);
  WriteFile(d.Head(), damaged);
  auto logger = engine::libs::log::NewNopLogger();
  ASSERT_EQ(RepairWALHead(engine::libs::os::DefaultFileSystem(), d.Head(), logger), Error());
  EXPECT_EQ(ReadFile(d.Head() + ".CORRUPTED"), damaged);
  EXPECT_EQ(ReadFile(d.Head() + ".000"), chunk);
  // The new head is built under this name and renamed over the old one, so a leftover would mean
  // that the rename did not take place.
  EXPECT_FALSE(fs::exists(d.Head() + ".repair"));
  Error end;
  auto recs = DecodeAll(ReadFile(d.Head()), &end);
  EXPECT_EQ(recs.size(), 3u);  // vote 2, then records 1 and 2 of the five
  EXPECT_TRUE(fe::Is(end, af::ErrEOF));
  // The repaired log opens and finds what it holds.
  OpenWAL w(d.Head());
  auto r = w.wal->SearchForEndHeight(0, {});
  ASSERT_TRUE(r);
  // The repaired head has no marker, so this one comes from the rotated file that the repair left
  // alone.
  EXPECT_TRUE(r->found);
  r->reader->Close();
}


// ---- the direct path for vote records ----------------------------------------

std::string Varint(uint64_t v) {
  std::string out;
  // Seven bits per byte, lowest first, with the top bit set on all but the last. For 300 the loop
  // writes AC and leaves 2, giving AC 02. Zero skips the loop and is written as one zero byte.
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
  out.push_back(static_cast<char>(v));
  return out;
}

// A length-delimited field: tag, length, bytes. The tag is field * 8 + 2, so field 6 gives 0x32.
// It is cast to one byte, which is right for field numbers up to 15.
std::string LenField(int field, std::string_view body) {
  return static_cast<char>(field << 3 | 2) + Varint(body.size()) + std::string(body);
}

// A vote record around the given types.Vote bytes, framed by hand: the
// generated parser judges every case.
std::string VotePayload(const std::string& vote, const std::string& peer = "", bool timed = true) {
  // Built from the inside out: the vote in its message, that in the envelope, that in the msgInfo.
  // The last line adds the two outer layers.
  std::string info = LenField(1, LenField(6, LenField(1, vote)));
  // An empty peer is left out, as proto3 does with default values.
  if (!peer.empty()) info += LenField(2, peer);
  std::string rec;
  if (timed) {
    google::protobuf::Timestamp t;
    t.set_seconds(1700000000);
    t.set_nanos(5);
    rec += LenField(1, t.SerializeAsString());
  }
  return rec + LenField(2, LenField(2, info));
}

::olvenar::types::Vote PbVote() {
  ::olvenar::types::Vote v;
  // A precommit that both decoders accept; each edited case changes it in one respect, so a
  // refusal points to that change.
  v.set_type(::olvenar::types::SIGNED_MSG_TYPE_PRECOMMIT);
  v.set_height(12);
  v.set_round(1);
  v.mutable_block_id()->set_hash(std::string(32, '\xaa'));
  v.mutable_block_id()->mutable_part_set_header()->set_total(3);
  v.mutable_block_id()->mutable_part_set_header()->set_hash(std::string(32, '\xcc'));
  v.mutable_timestamp()->set_seconds(1700000000);
  v.mutable_timestamp()->set_nanos(123);
  v.set_validator_address(std::string(20, '\x11'));
  v.set_validator_index(3);
  v.set_signature(std::string(64, '\x22'));
  return v;
}

// Serialises PbVote after `edit` has changed it. The case lambdas take auto&, hence the template
// parameter.
template <typename F>
std::string Edited(F edit) {
  auto v = PbVote();
  edit(v);
  return v.SerializeAsString();
}

TEST(WALEncoding, DirectVoteRecordsDecodeAsTheGeneratedParserDoes) {
  const std::string vote = PbVote().SerializeAsString();
  // Bytes appended after the vote are raw fields. 10 0c is height 12 placed last; 18 81 00 is
  // round 1 in two bytes where one would do, with an explicit length because of the zero byte; 58
  // 01 is field 11, unknown to the vote. Cases on the height or round clear the field first, so
  // that the appended one is not a repetition.
  struct Case {
    std::string name;
    std::string payload;
    bool direct;  // the direct path answers; otherwise it leaves the record to the parser
  } cases[] = {
      {"own precommit", VotePayload(vote), true},
      {"a peer's vote", VotePayload(vote, "0123456789abcdef0123456789abcdef01234567"), true},
      {"no record time", VotePayload(vote, "", false), true},
      {"extension", VotePayload(Edited([](auto& v) {
                      v.set_extension("ext");
                      v.set_extension_signature(std::string(64, '\x44'));
                    })),
       true},
      {"nil prevote", VotePayload(Edited([](auto& v) {
                        v.set_type(::olvenar::types::SIGNED_MSG_TYPE_PREVOTE);
                        v.clear_block_id();
                      })),
       true},
      {"empty block ID written", VotePayload(Edited([](auto& v) {
                                   v.clear_block_id();
                                   // Touching the field after the clear makes it present but
                                   // empty, so it is written with length 0; in the case above it
                                   // is missing altogether.
                                   v.mutable_block_id();
                                 })),
       true},
      {"no vote time", VotePayload(Edited([](auto& v) { v.clear_timestamp(); })), true},
      {"fields out of order", VotePayload(Edited([](auto& v) { v.clear_height(); }) + "\x10\x0c"), true},
      {"non-minimal round", VotePayload(Edited([](auto& v) { v.clear_round(); }) + std::string("\x18\x81\x00", 3)), true},
      // Left to the parser.
      {"unknown field", VotePayload(vote + "\x58\x01"), false},
      {"repeated height", VotePayload(vote + "\x10\x05"), false},
      {"repeated block ID merges", VotePayload(vote + LenField(4, LenField(1, std::string(32, '\xbb')))), false},
      {"height of the wrong wire type", VotePayload(Edited([](auto& v) { v.clear_height(); }) + LenField(2, "x")), false},
      {"tenth varint byte above 1", VotePayload(Edited([](auto& v) { v.clear_height(); }) + "\x10" + std::string(9, '\xff') + "\x7f"), false},
      {"invalid UTF-8 peer", VotePayload(vote, "\xff\xfe"), false},
      {"non-ASCII peer", VotePayload(vote, "p\xc3\xa9"), false},
      {"nanos out of range", VotePayload(Edited([](auto& v) { v.mutable_timestamp()->set_nanos(1000000000); })), false},
      {"short block hash", VotePayload(Edited([](auto& v) { v.mutable_block_id()->set_hash(std::string(31, 'h')); })), false},
      {"zero height", VotePayload(Edited([](auto& v) { v.set_height(0); })), false},
      {"extension on a prevote", VotePayload(Edited([](auto& v) {
                                   v.set_type(::olvenar::types::SIGNED_MSG_TYPE_PREVOTE);
                                   v.set_extension("ext");
                                 })),
       false},
      {"no vote in the message", LenField(2, LenField(2, LenField(1, LenField(6, "")))), false},
      {"truncated", VotePayload(vote).substr(0, 40), false},
      {"end height", Unhex(kEndHeight1).substr(8), false},
      {"timeout", Unhex(kTimeout).substr(8), false},
      {"empty", "", false},
  };
  google::protobuf::Arena arena;
  for (const auto& tc : cases) {
    auto direct = DecodeWALPayloadDirect(tc.payload);
    auto generic = DecodeWALPayloadGeneric(tc.payload, &arena);
    ASSERT_EQ(direct.has_value(), tc.direct) << tc.name << ": " << (generic ? "" : generic.error().Message());
    // For a record left to the parser, the case is settled by the direct path giving nothing.
    if (!direct) continue;
    ASSERT_TRUE(generic) << tc.name << ": " << generic.error().Message();
    EXPECT_EQ(direct->Time, generic->Time) << tc.name;
    EXPECT_EQ(std::get<msgInfo>(direct->Msg).PeerID, std::get<msgInfo>(generic->Msg).PeerID) << tc.name;
    // Comparing the re-encoded records, not the input, lets unusual but valid framing pass as long
    // as both decoders read the same values.
    EXPECT_EQ(Hex(EncodeRecord(*direct)), Hex(EncodeRecord(*generic))) << tc.name;
  }
  // The oracle's record goes the direct way.
  EXPECT_TRUE(DecodeWALPayloadDirect(Unhex(kVoteMsgInfo).substr(8)));
}

}  // namespace
}  // namespace engine::consensus
