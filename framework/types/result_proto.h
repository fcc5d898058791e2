// Conversions between the result records and events and their protobuf
// messages (halvoro.base.aci.v1beta1, olvenar.aci). Kept apart so that only
// code that talks protobuf pulls in the generated headers.
#ifndef FRAMEWORK_TYPES_RESULT_PROTO_H_
#define FRAMEWORK_TYPES_RESULT_PROTO_H_

#include <google/protobuf/any.pb.h>

#include "framework/types/events.h"
#include "framework/types/result.h"
#include "halvoro/base/aci/v1beta1/aci.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::types {

void EventToProto(const Event& e, ::olvenar::aci::Event* out);
Event EventFromProto(const ::olvenar::aci::Event& msg);
void EventsToProto(const Events& events, google::protobuf::RepeatedPtrField<::olvenar::aci::Event>* out);
Events EventsFromProto(const google::protobuf::RepeatedPtrField<::olvenar::aci::Event>& msgs);

void AnyToProto(const Any& any, google::protobuf::Any* out);
Any AnyFromProto(const google::protobuf::Any& msg);

void StringEventToProto(const StringEvent& e, ::halvoro::base::aci::v1beta1::StringEvent* out);
StringEvent StringEventFromProto(const ::halvoro::base::aci::v1beta1::StringEvent& msg);

::halvoro::base::aci::v1beta1::GasInfo GasInfoToProto(const GasInfo& g);
GasInfo GasInfoFromProto(const ::halvoro::base::aci::v1beta1::GasInfo& msg);
::halvoro::base::aci::v1beta1::Result ResultToProto(const Result& r);
Result ResultFromProto(const ::halvoro::base::aci::v1beta1::Result& msg);
::halvoro::base::aci::v1beta1::ACIMessageLog ACIMessageLogToProto(const ACIMessageLog& l);
ACIMessageLog ACIMessageLogFromProto(const ::halvoro::base::aci::v1beta1::ACIMessageLog& msg);
::halvoro::base::aci::v1beta1::TxResponse TxResponseToProto(const TxResponse& r);
// A message without logs gives absent Logs; without tx, no Tx.
TxResponse TxResponseFromProto(const ::halvoro::base::aci::v1beta1::TxResponse& msg);

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_RESULT_PROTO_H_
