// The host's names for libp2p peer identities, which live in
// engine/lp2p/peer_id.h beside the node's signing identities.
#ifndef ENGINE_LP2P_HOST_PEER_ID_H_
#define ENGINE_LP2P_HOST_PEER_ID_H_

#include "engine/lp2p/keys.h"
#include "engine/lp2p/peer_id.h"

namespace engine::lp2p::host {

using engine::lp2p::DecodePeerID;
using engine::lp2p::IDFromPrivateKey;
using engine::lp2p::KeyType;
using engine::lp2p::MarshalEnginePublicKey;
using engine::lp2p::MarshalPublicKey;
using engine::lp2p::PeerID;
using engine::lp2p::PeerIDFromBytes;
using engine::lp2p::PeerIDFromMarshaledKey;
using engine::lp2p::PrivateKeyFromHalvoroKey;

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_PEER_ID_H_
