/*
 * Streams tree-backed stores out as snapshot items and builds them again from such a stream. The
 * export side writes one store item per store, followed by that store's nodes. The restore side
 * reads the same sequence with at most one importer open: a store item commits the importer before
 * it and opens the next, and node items feed the open one. An item of another kind, or the end of
 * the stream, commits the last importer and hands control back to the caller.
 */
#include "framework/store/snapshots/multistore_snapshot.h"

#include "framework/store/snapshots/types/errors.h"
#include "framework/store/types/records.h"
#include "framework/store/varnel/store.h"
#include "varnel/export.h"
#include "varnel/import.h"

namespace framework::store::snapshots {

using store::types::ErrLogic;

Error SnapshotTreeStores(uint64_t height, const std::vector<TreeStoreRef>& stores, types::ItemWriter& writer,
                         core::Logger& logger) {
  const auto version = static_cast<int64_t>(height);
  for (const auto& [name, store] : stores) {
    logger.Debug("starting snapshot", {{"store", name}, {"height", std::to_string(height)}});
    auto exporter = store->Export(version);
    if (!exporter) {
      logger.Error("snapshot failed; exporter error", {{"store", name}, {"err", exporter.error().Message()}});
      return exporter.error();
    }
    // Written only after Export succeeds, so a store whose export cannot start leaves no store
    // item behind.
    if (auto err = writer.WriteMsg({types::SnapshotStoreItem{name}})) {
      logger.Error("snapshot failed; item store write failed", {{"store", name}, {"err", err.Message()}});
      return err;
    }
    // One item is reused for every node. `n` points into its variant, so item.Item must not be
    // given another alternative inside the loop, and all four fields are set each round.
    types::SnapshotItem item{types::SnapshotVARNELItem{}};
    auto& n = std::get<types::SnapshotVARNELItem>(item.Item);
    uint64_t nodeCount = 0;
    for (;;) {
      auto node = (*exporter)->Next();
      if (!node) {
        if (errors::Is(node.error(), ::varnel::ErrorExportDone)) break;
        return node.error();
      }
      n.Key = std::move(node->Key);
      n.Value = node->Value ? std::move(*node->Value) : Bytes();
      n.Version = node->Version;
      n.Height = node->Height;
      if (auto err = writer.WriteMsg(item)) return err;
      ++nodeCount;
    }
    logger.Debug("snapshot Done", {{"store", name}, {"nodeCount", std::to_string(nodeCount)}});
  }
  return Error();
}

Result<types::SnapshotItem> RestoreTreeStores(uint64_t height, types::ItemReader& reader,
                                              const TreeStoreLookup& lookup, core::Logger& logger) {
  const auto version = static_cast<int64_t>(height);
  std::unique_ptr<::varnel::Importer> importer;  // closed on every way out
  types::SnapshotItem item;
  for (;;) {
    // A fresh item each round, so nothing of the previous message, such as moved-from fields,
    // carries over.
    item = types::SnapshotItem{};
    auto err = reader.ReadMsg(item);
    if (errors::Is(err, types::ErrEOF)) {
      item = types::SnapshotItem{};
      break;
    }
    if (err) return errors::Fail(errors::Wrap(err, "invalid protobuf message"));

    if (const auto* s = item.Store()) {
      // For the stream store acc, nodes, store bank, nodes, extension: acc is committed here when
      // bank arrives, bank after the loop, and the extension item is returned.
      if (importer) {
        if (auto cerr = importer->Commit()) return errors::Fail(errors::Wrap(cerr, "VARNEL commit failed"));
        importer.reset();
      }
      auto store = lookup(s->Name);
      // A null lookup result gives the same error for an unknown name and for a store that is not
      // tree-backed.
      if (!store) return errors::Fail(errors::Wrapf(ErrLogic, "cannot import into non-VARNEL store {:?}", s->Name));
      auto opened = store->Import(version);
      if (!opened) return errors::Fail(errors::Wrap(opened.error(), "import failed"));
      importer = std::move(*opened);
      logger.Debug("restoring snapshot", {{"store", s->Name}});
    } else if (auto* n = std::get_if<types::SnapshotVARNELItem>(&item.Item)) {
      if (!importer) {
        logger.Error("failed to restore; received VARNEL node item before store item");
        return errors::Fail(errors::Wrap(ErrLogic, "received VARNEL node item before store item"));
      }
      // Height is narrowed to int8_t below, where 128 would turn into -128, so the range 0 to 127
      // is enforced before the cast.
      if (n->Height > 127) {
        return errors::Fail(errors::Wrapf(ErrLogic, "node height {} cannot exceed {}", n->Height, 127));
      }
      if (n->Height < 0) return errors::Fail(errors::Wrapf(ErrLogic, "node height {} is negative", n->Height));
      ::varnel::ExportNode node;
      node.Key = std::move(n->Key);
      // The encoding cannot tell absent from empty bytes: a leaf always has
      // a value, an inner node has none.
      if (n->Height == 0 || !n->Value.empty()) node.Value = std::move(n->Value);
      node.Version = n->Version;
      node.Height = static_cast<int8_t>(n->Height);
      if (auto aerr = importer->Add(node)) return errors::Fail(errors::Wrap(aerr, "VARNEL node import failed"));
    } else {
      // It has already been taken from the reader, so the caller must handle the returned item
      // before reading on.
      break;  // the next item, for the caller
    }
  }
  // Null when the stream held no store item; then there is nothing to commit.
  if (importer) {
    if (auto cerr = importer->Commit()) return errors::Fail(errors::Wrap(cerr, "VARNEL commit failed"));
  }
  return item;
}

}  // namespace framework::store::snapshots
