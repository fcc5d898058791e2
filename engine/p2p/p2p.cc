/*
 * Builds a filled-in copy of a channel descriptor and leaves the original as it was; negative
 * capacities pass through unchanged.
 */
#include "engine/p2p/p2p.h"

namespace engine::p2p {

ChannelDescriptor ChannelDescriptor::FillDefaults() const {
  ChannelDescriptor d = *this;
  if (d.SendQueueCapacity == 0) d.SendQueueCapacity = defaultSendQueueCapacity;
  if (d.RecvBufferCapacity == 0) d.RecvBufferCapacity = defaultRecvBufferCapacity;
  if (d.RecvMessageCapacity == 0) d.RecvMessageCapacity = defaultRecvMessageCapacity;
  return d;
}

}  // namespace engine::p2p
