/*
 * Runs the request frame decoder over a table of raw bodies, comparing either the decoded payloads
 * or the exact error text, then checks the five header bytes that the encoder puts before a
 * payload. That payload is 258 bytes, 0x0102, so the two low length bytes differ and a swapped
 * byte order would show.
 */
#include "framework/server/api/grpcweb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework::server::api {
namespace {

TEST(GRPCWeb, FrameDecoderTable) {
  using Frames = std::vector<std::string>;
  struct Case {
    std::string name, body;
    // An engaged but empty list differs from none: the empty body must decode to no frames,
    // without an error.
    std::optional<Frames> frames;  // none: an error
    std::string error;
  };
  // The explicit lengths keep the zero bytes; built from a bare literal, the string would end at
  // the first one and be empty.
  const std::string two = std::string("\x00\x00\x00\x00\x02hi", 7) + std::string("\x00\x00\x00\x00\x00", 5);
  for (const Case& c : {
           Case{"empty body", "", Frames{}, ""},
           Case{"one frame", std::string("\x00\x00\x00\x00\x03" "abc", 8), Frames{"abc"}, ""},
           Case{"two frames, the second empty", two, Frames{"hi", ""}, ""},
           Case{"short header", std::string("\x00\x00\x00", 3), std::nullopt, "grpc-web: truncated frame header"},
           Case{"length past the end", std::string("\x00\x00\x00\x00\x04" "abc", 8), std::nullopt,
                "grpc-web: frame of 4 bytes with 3 left"},
           Case{"largest length, nothing behind", std::string("\x00\xff\xff\xff\xff", 5), std::nullopt,
                "grpc-web: frame of 4294967295 bytes with 0 left"},
           Case{"compressed", std::string("\x01\x00\x00\x00\x00", 5), std::nullopt,
                "grpc-web: unsupported frame flag 1"},
           Case{"trailer in a request", std::string("\x80\x00\x00\x00\x00", 5), std::nullopt,
                "grpc-web: trailer frame in a request"},
       }) {
    SCOPED_TRACE(c.name);
    auto got = DecodeGRPCWebFrames(c.body);
    // Stops at a wrong outcome before the result is dereferenced, since value and error are each
    // readable in one state only.
    if (c.frames) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, *c.frames);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  // The encoder's header: the flag, then the length big-endian.
  EXPECT_EQ(EncodeGRPCWebFrame(kGRPCWebTrailerFrame, std::string(258, 'x')).substr(0, 5),
            std::string("\x80\x00\x00\x01\x02", 5));
}

}  // namespace
}  // namespace framework::server::api
