-- Accounts. The account name is unique; jb holds the points, which are also the level.
CREATE TABLE IF NOT EXISTS name (
    us       TEXT NOT NULL UNIQUE,
    password TEXT,
    jb       INTEGER,
    tx       BLOB,
    ntime    TEXT,
    ip       TEXT,
    dz       TEXT
);
-- Names differ by more than letter case: Alice cannot register beside alice, even at once.
-- optional: a database of older clients may hold such names already; registration still
-- checks, and the index waits until they are told apart by hand.
CREATE UNIQUE INDEX IF NOT EXISTS name_us_folded ON name (lower(us));

-- Stored files. Read by column name; the columns keep the order older clients read them in.
CREATE TABLE IF NOT EXISTS lbname (
    us    TEXT,
    name  TEXT,
    url   TEXT,
    siz   TEXT,
    date  TEXT,
    bz    TEXT,
    path  TEXT,
    lx    TEXT,
    id    INTEGER PRIMARY KEY AUTOINCREMENT
);
-- A table made before records had a key gets one at its end, where no column read by position
-- moves, numbering its rows in the order they were stored (an added column cannot be the table's
-- own key here, so a trigger numbers the rows written after it: older clients do not).
ALTER TABLE lbname ADD COLUMN id INTEGER;
UPDATE lbname SET id = rowid WHERE id IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS lbname_id ON lbname (id);
CREATE TRIGGER IF NOT EXISTS lbname_numbered AFTER INSERT ON lbname WHEN new.id IS NULL
BEGIN UPDATE lbname SET id = (SELECT coalesce(max(id), 0) + 1 FROM lbname) WHERE rowid = new.rowid; END;
CREATE INDEX IF NOT EXISTS lbname_us ON lbname (us);
CREATE INDEX IF NOT EXISTS lbname_name ON lbname (name);

-- Folders: iad, ind, wjj first, the order older clients read them in.
CREATE TABLE IF NOT EXISTS fwjj (
    iad INTEGER PRIMARY KEY AUTOINCREMENT,
    ind INTEGER NOT NULL DEFAULT 0,
    wjj TEXT,
    us  TEXT
);
CREATE INDEX IF NOT EXISTS fwjj_us ON fwjj (us);

-- Address ranges to places (read only).
CREATE TABLE IF NOT EXISTS ip (
    ip1     INTEGER,
    ip2     INTEGER,
    country TEXT,
    city    TEXT
);
CREATE INDEX IF NOT EXISTS ip_range ON ip (ip1, ip2);

-- Remote names of the shared store that are on their way in or out. A store reserves its name
-- here before the first byte moves and the row goes with the record that takes it over; a
-- file left to remove (a failed store, a delete whose server was away) waits here for the
-- sweep. state: sending (a transfer holds it and renews seen), remove, sweeping, kept (a store
-- cut short: the part sent stays for the same local file stored into the same folder again,
-- until the lease runs out). seen: seconds since 1970 (UTC) of the holder's last sign of life.
-- origin, originsize, origintime (ms since 1970) and lx: the local file being sent and the
-- folder it goes to, what a store that continues must match.
CREATE TABLE IF NOT EXISTS reservation (
    name   TEXT NOT NULL PRIMARY KEY,
    us     TEXT,
    state  TEXT NOT NULL,
    holder TEXT,
    seen   INTEGER NOT NULL
);

-- Added after the table itself; a column that is there already is passed over.
ALTER TABLE reservation ADD COLUMN origin TEXT;
ALTER TABLE reservation ADD COLUMN originsize INTEGER;
ALTER TABLE reservation ADD COLUMN origintime INTEGER;
ALTER TABLE reservation ADD COLUMN lx TEXT;

-- Remembered sign-ins (记住账号). The client keeps a random token; only its digest is here, with
-- the account it signs in and seal, the digest of the account's stored password when the token
-- was made: a password changed since leaves the token behind. made: seconds since 1970 (UTC).
-- An account has one row for each settings file that remembers it.
CREATE TABLE IF NOT EXISTS remembered (
    digest TEXT NOT NULL PRIMARY KEY,
    us     TEXT NOT NULL,
    seal   TEXT NOT NULL,
    made   INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS remembered_us ON remembered (us);

-- The service's tokens (ostrelled). A client holds a random token; only its digest is here, with
-- the account it acts for, its kind (session, or remember for the automatic sign-in), seal (the
-- digest of the account's stored password when it was made: a password changed since, by any
-- means, leaves it behind) and its end. made and expires: seconds since 1970 (UTC).
CREATE TABLE IF NOT EXISTS token (
    digest  TEXT NOT NULL PRIMARY KEY,
    us      TEXT NOT NULL,
    kind    TEXT NOT NULL,
    seal    TEXT NOT NULL,
    made    INTEGER NOT NULL,
    expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS token_us ON token (us);
CREATE INDEX IF NOT EXISTS token_expires ON token (expires);

-- Failed sign-ins at the service, by account (u:name) and by client address (a:address): the
-- failures since the last success (or since the window passed), the last failure and the end
-- of the back-off (blocked). Seconds since 1970 (UTC).
CREATE TABLE IF NOT EXISTS throttle (
    tkey     TEXT NOT NULL PRIMARY KEY,
    failures INTEGER NOT NULL,
    lastfail INTEGER NOT NULL,
    blocked  INTEGER NOT NULL
);

-- The shares that earned points, one row each: sharer, the remote name of the stored file and
-- the receiver (in lower case; the empty text for a public share). The rows stay when the
-- records go, so a file shared, deleted and stored again earns nothing more.
CREATE TABLE IF NOT EXISTS reward (
    us       TEXT NOT NULL,
    name     TEXT NOT NULL,
    receiver TEXT NOT NULL,
    PRIMARY KEY (us, name, receiver)
);

-- What became of the service's calls that change something, by account (us) and the random
-- request key its client made for one action of the user (rkey): the call (op: method and
-- path), its state (running; done, with the answer's status and body; never: a key a client
-- asked about before any call had claimed it, so that a late call does no work) and when the
-- key was claimed (made, seconds since 1970, UTC). Rows older than the service keeps them go.
CREATE TABLE IF NOT EXISTS outcome (
    us     TEXT NOT NULL,
    rkey   TEXT NOT NULL,
    op     TEXT NOT NULL,
    state  TEXT NOT NULL,
    status INTEGER,
    answer TEXT,
    made   INTEGER NOT NULL,
    PRIMARY KEY (us, rkey)
);
CREATE INDEX IF NOT EXISTS outcome_made ON outcome (made);
