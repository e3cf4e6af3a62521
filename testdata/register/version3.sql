-- A register at schema version 3 with rows whose former review status "bezahlt" and
-- "abgelehnt" must be moved to the payment status by the next steps.
CREATE TABLE belege (
  id INTEGER PRIMARY KEY,
  fingerprint TEXT NOT NULL UNIQUE,
  doc_key TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT '',
  kind_title TEXT NOT NULL DEFAULT '',
  standard TEXT NOT NULL DEFAULT '',
  number TEXT NOT NULL DEFAULT '',
  issue_date TEXT NOT NULL DEFAULT '',
  due_date TEXT NOT NULL DEFAULT '',
  seller TEXT NOT NULL DEFAULT '',
  seller_vat TEXT NOT NULL DEFAULT '',
  buyer TEXT NOT NULL DEFAULT '',
  currency TEXT NOT NULL DEFAULT '',
  payable TEXT NOT NULL DEFAULT '',
  payable_cents INTEGER NOT NULL DEFAULT 0,
  errors INTEGER NOT NULL DEFAULT 0,
  warnings INTEGER NOT NULL DEFAULT 0,
  path TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '',
  first_seen TEXT NOT NULL,
  last_opened TEXT NOT NULL,
  open_count INTEGER NOT NULL DEFAULT 1,
  status TEXT NOT NULL DEFAULT 'neu',
  note TEXT NOT NULL DEFAULT '',
  pdf_path TEXT NOT NULL DEFAULT '',
  exported_at TEXT NOT NULL DEFAULT '',
  pay_status TEXT NOT NULL DEFAULT '',
  paid_date TEXT NOT NULL DEFAULT '',
  paid_amount TEXT NOT NULL DEFAULT '',
  iban TEXT NOT NULL DEFAULT '',
  partner_key TEXT NOT NULL DEFAULT '',
  bank_status TEXT NOT NULL DEFAULT '',
  stamp TEXT NOT NULL DEFAULT ''
);
CREATE INDEX belege_doc_key ON belege(doc_key);
CREATE INDEX belege_last_opened ON belege(last_opened);
CREATE INDEX belege_issue_date ON belege(issue_date);
CREATE INDEX belege_partner ON belege(partner_key, iban);
CREATE TABLE aktionen (
  id INTEGER PRIMARY KEY,
  beleg_id INTEGER NOT NULL REFERENCES belege(id) ON DELETE CASCADE,
  ts TEXT NOT NULL,
  kind TEXT NOT NULL,
  target TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT '',
  ok INTEGER NOT NULL DEFAULT 1,
  error TEXT NOT NULL DEFAULT ''
);
CREATE INDEX aktionen_beleg ON aktionen(beleg_id, ts);
CREATE TABLE bank_ok (
  partner_key TEXT NOT NULL,
  iban TEXT NOT NULL,
  confirmed TEXT NOT NULL,
  PRIMARY KEY (partner_key, iban)
);

-- fingerprint, kind, status, pay_status
INSERT INTO belege (fingerprint, kind, status, pay_status, first_seen, last_opened) VALUES
  ('paid-invoice',       'invoice',    'bezahlt',   '',          '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z'),
  ('paid-open-credit',   'creditnote', 'bezahlt',   'offen',     '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z'),
  ('paid-disputed',      'invoice',    'bezahlt',   'strittig',  '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z'),
  ('paid-quotation',     'quotation',  'bezahlt',   'offen',     '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z'),
  ('rejected-open',      'invoice',    'abgelehnt', 'offen',     '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z'),
  ('rejected-empty',     'creditnote', 'abgelehnt', '',          '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z'),
  ('rejected-disputed',  'invoice',    'abgelehnt', 'strittig',  '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z'),
  ('rejected-paid',      'invoice',    'abgelehnt', 'bezahlt',   '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z'),
  ('rejected-despatch',  'despatch',   'abgelehnt', '',          '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z'),
  ('released-open',      'invoice',    'freigegeben', 'offen',   '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z');

PRAGMA user_version = 3;
