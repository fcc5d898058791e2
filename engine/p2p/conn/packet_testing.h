// For tests that speak the multiplexed connection's wire form by hand.
#ifndef ENGINE_P2P_CONN_PACKET_TESTING_H_
#define ENGINE_P2P_CONN_PACKET_TESTING_H_

#include <cstdint>
#include <string>
#include <utility>

#include "engine/libs/protoio/io.h"
#include "olvenar/p2p/conn.pb.h"

namespace engine::p2p::conn::testing {

// One length-prefixed PacketMsg.
inline std::string Packet(uint32_t ch, bool eof, std::string data) {
  olvenar::p2p::Packet p;
  auto* m = p.mutable_packet_msg();
  m->set_channel_id(static_cast<int32_t>(ch));
  m->set_eof(eof);
  m->set_data(std::move(data));
  return *libs::protoio::MarshalDelimited(p);
}

}  // namespace engine::p2p::conn::testing

#endif  // ENGINE_P2P_CONN_PACKET_TESTING_H_
