// The in-process client: calls the application object of this process.
//
// The clients of one application share one lock, held from before each
// application call until after it returns (also when it throws), so that the
// consensus, mempool, query and snapshot connections never run application
// code at the same time. Not locked: InsertTx, ReapTxs, and CheckTx whose
// context is lock-free (LockFreeContext); the application makes those safe
// itself. Echo, Flush and Error take no lock and never fail. A caller that
// finds the lock held watches it for a few microseconds before it sleeps:
// checks from many submitting threads hold it only briefly.
//
// CheckTxAsync holds the lock across the application's CheckTx and the
// global response callback, so that callback must not call any client of the
// same application (it would wait on the lock forever).
//
// The calls of the chain's progress (PrepareProposal, ProcessProposal,
// FinalizeBlock, Commit, ExtendVote, VerifyVoteExtension) go ahead of the
// checks that come while they wait for the lock; the checks that already
// wait for it keep their chance, so a block call waits for at most those.
//
// An application that is also a CheckTxPreparer has each new check (not a
// recheck) prepared in the caller's thread before the lock is taken.
//
// The client never fails by itself: every error it returns is the
// application's, unchanged, and Error stays absent for its whole life.
// Start and Stop change only its service state; the calls work either way.
#ifndef ENGINE_ACI_CLIENT_LOCAL_CLIENT_H_
#define ENGINE_ACI_CLIENT_LOCAL_CLIENT_H_

#include <memory>
#include <mutex>

#include "engine/aci/client/client.h"

namespace engine::aci::client {

// A child context that marks its calls lock-free.
CallContext LockFreeContext(const CallContext& parent);
// Whether the context carries the mark (a null context does not).
bool IsLockFreeContext(const CallContext& ctx);

// How many block calls of the clients behind `mtx` wait for it now.
int BlockCallsWaiting(const std::shared_ptr<std::mutex>& mtx);

// A client over `app` behind `mtx`; a null lock makes one for this client
// alone.
std::shared_ptr<Client> NewLocalClient(std::shared_ptr<std::mutex> mtx, std::shared_ptr<types::Application> app);

}  // namespace engine::aci::client

#endif  // ENGINE_ACI_CLIENT_LOCAL_CLIENT_H_
