-- The tables the PostgreSQL event sink writes. The node creates none of
-- them: an operator applies this file to the database named by psql-conn
-- (psql -f schema.sql), and the tests apply it to a fresh database.
--
-- Column types are those the sink's binary COPY writes: bigint for row ids
-- and heights, integer for a transaction's index, timestamptz, varchar and
-- bytea.

CREATE TABLE blocks (
  rowid      BIGSERIAL PRIMARY KEY,
  height     BIGINT NOT NULL,
  chain_id   VARCHAR NOT NULL,
  created_at TIMESTAMPTZ NOT NULL,
  -- A block is written once per chain: a second insert conflicts.
  UNIQUE (height, chain_id)
);

CREATE TABLE tx_results (
  -- Chosen by the sink.
  rowid      BIGINT PRIMARY KEY,
  block_id   BIGINT NOT NULL REFERENCES blocks(rowid),
  index      INTEGER NOT NULL,
  created_at TIMESTAMPTZ NOT NULL,
  -- Upper-case hexadecimal SHA-256 of the transaction.
  tx_hash    VARCHAR NOT NULL,
  -- The protobuf olvenar.aci.TxResult.
  tx_result  BYTEA NOT NULL,
  UNIQUE (block_id, index)
);
CREATE INDEX idx_tx_results_tx_hash ON tx_results(tx_hash);

CREATE TABLE events (
  -- Chosen by the sink.
  rowid    BIGINT PRIMARY KEY,
  block_id BIGINT NOT NULL REFERENCES blocks(rowid),
  -- NULL for the events of a block.
  tx_id    BIGINT NULL REFERENCES tx_results(rowid),
  type     VARCHAR NOT NULL
);
CREATE INDEX idx_events_block_id ON events(block_id);
CREATE INDEX idx_events_tx_id ON events(tx_id);

CREATE TABLE attributes (
  event_id      BIGINT NOT NULL REFERENCES events(rowid),
  key           VARCHAR NOT NULL,
  -- The event type, ".", the key.
  composite_key VARCHAR NOT NULL,
  value         VARCHAR NULL
);
CREATE INDEX idx_attributes_event_id ON attributes(event_id);
CREATE INDEX idx_attributes_composite_key_value ON attributes(composite_key, value);
