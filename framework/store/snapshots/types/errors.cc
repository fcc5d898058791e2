/*
 * Each error is one object shared by the whole program, since callers match by identity: building
 * another error from the same text would not give an equal one.
 */
#include "framework/store/snapshots/types/errors.h"

namespace framework::store::snapshots::types {

const errors::Error ErrUnknownFormat = errors::New("unknown snapshot format");
const errors::Error ErrChunkHashMismatch = errors::New("chunk hash verification failed");
const errors::Error ErrInvalidMetadata = errors::New("invalid snapshot metadata");

const errors::Error ErrEOF = errors::New("EOF");
const errors::Error ErrUnexpectedEOF = errors::New("unexpected EOF");
const errors::Error ErrShortBuffer = errors::New("short buffer");

}  // namespace framework::store::snapshots::types
