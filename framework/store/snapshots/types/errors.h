// The errors of the snapshot layers. All are plain errors without a code,
// compared by identity through wrapping (errors::Is).
#ifndef FRAMEWORK_STORE_SNAPSHOTS_TYPES_ERRORS_H_
#define FRAMEWORK_STORE_SNAPSHOTS_TYPES_ERRORS_H_

#include "framework/errors/errors.h"

namespace framework::store::snapshots::types {

// A peer offered a format we cannot restore: the engine rejects the format.
extern const errors::Error ErrUnknownFormat;      // "unknown snapshot format"
// A chunk's bytes differ from its hash: the engine asks for it again.
extern const errors::Error ErrChunkHashMismatch;  // "chunk hash verification failed"
// The snapshot's description is unusable: the engine rejects the snapshot.
extern const errors::Error ErrInvalidMetadata;    // "invalid snapshot metadata"

// Byte and item stream ends.
extern const errors::Error ErrEOF;            // "EOF": the normal end of a stream
extern const errors::Error ErrUnexpectedEOF;  // "unexpected EOF": a stream cut short
extern const errors::Error ErrShortBuffer;    // "short buffer": an item above the size limit

}  // namespace framework::store::snapshots::types

#endif  // FRAMEWORK_STORE_SNAPSHOTS_TYPES_ERRORS_H_
