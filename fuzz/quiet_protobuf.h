// Included by the targets that parse protobuf: libprotobuf logs a line for
// every string field with invalid UTF-8, which fuzz input is full of. The
// messages are dropped; a parse failure is still seen by the target.
#ifndef FUZZ_QUIET_PROTOBUF_H_
#define FUZZ_QUIET_PROTOBUF_H_

#include <google/protobuf/stubs/logging.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

#endif  // FUZZ_QUIET_PROTOBUF_H_
