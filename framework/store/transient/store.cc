/*
 * Instantiates the shared store template for its two value kinds and supplies the factories of
 * both stores.
 */
#include "framework/store/transient/store.h"

namespace framework::store::transient {

template class GStore<types::Bytes>;
template class GStore<types::Object>;

std::shared_ptr<Store> NewStore() { return std::make_shared<Store>(); }
std::shared_ptr<ObjStore> NewObjStore() { return std::make_shared<ObjStore>(); }

}  // namespace framework::store::transient
