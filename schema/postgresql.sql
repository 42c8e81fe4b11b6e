-- Accounts. The account name is unique; jb holds the points, which are also the level.
CREATE TABLE IF NOT EXISTS name (
    us       VARCHAR(50) NOT NULL UNIQUE,
    password VARCHAR(255),
    jb       INTEGER,
    tx       BYTEA,
    ntime    TIMESTAMP,
    ip       VARCHAR(50),
    dz       VARCHAR(100)
);
-- Names differ by more than letter case: Alice cannot register beside alice, even at once.
-- optional: a database of older clients may hold such names already; registration still
-- checks, and the index waits until they are told apart by hand.
CREATE UNIQUE INDEX IF NOT EXISTS name_us_folded ON name (lower(us));

-- A password column made for plain passwords may be too narrow for the hash that replaces one
-- at its next sign-in: widened, never narrowed.
DO $$ BEGIN
    IF (SELECT character_maximum_length FROM information_schema.columns
        WHERE table_schema = current_schema() AND table_name = 'name'
          AND column_name = 'password') < 255
    THEN ALTER TABLE name ALTER COLUMN password TYPE VARCHAR(255); END IF; END
$$;

-- Stored files. Read by column name; the columns keep the order older clients read them in.
CREATE TABLE IF NOT EXISTS lbname (
    us    VARCHAR(50),
    name  VARCHAR(255),
    url   VARCHAR(255),
    siz   VARCHAR(20),
    date  DATE,
    bz    VARCHAR(255),
    path  VARCHAR(400),
    lx    VARCHAR(400),
    id    BIGSERIAL PRIMARY KEY
);
-- A table made before records had a key gets one at its end, where no column read by position
-- moves, numbering its rows in the order they were stored.
ALTER TABLE lbname ADD COLUMN IF NOT EXISTS id BIGSERIAL NOT NULL UNIQUE;
CREATE INDEX IF NOT EXISTS lbname_us ON lbname (us);
CREATE INDEX IF NOT EXISTS lbname_name ON lbname (name);

-- Folders: iad, ind, wjj first, the order older clients read them in.
CREATE TABLE IF NOT EXISTS fwjj (
    iad SERIAL PRIMARY KEY,
    ind INTEGER NOT NULL DEFAULT 0,
    wjj VARCHAR(100),
    us  VARCHAR(50)
);
CREATE INDEX IF NOT EXISTS fwjj_us ON fwjj (us);

-- Address ranges to places (read only).
CREATE TABLE IF NOT EXISTS ip (
    ip1     BIGINT,
    ip2     BIGINT,
    country VARCHAR(50),
    city    VARCHAR(50)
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
    name   VARCHAR(255) NOT NULL PRIMARY KEY,
    us     VARCHAR(50),
    state  VARCHAR(10) NOT NULL,
    holder VARCHAR(64),
    seen   BIGINT NOT NULL
);
ALTER TABLE reservation ADD COLUMN IF NOT EXISTS origin VARCHAR(1000);
ALTER TABLE reservation ADD COLUMN IF NOT EXISTS originsize BIGINT;
ALTER TABLE reservation ADD COLUMN IF NOT EXISTS origintime BIGINT;
ALTER TABLE reservation ADD COLUMN IF NOT EXISTS lx VARCHAR(400);

-- Remembered sign-ins (记住账号). The client keeps a random token; only its digest is here, with
-- the account it signs in and seal, the digest of the account's stored password when the token
-- was made: a password changed since leaves the token behind. made: seconds since 1970 (UTC).
-- An account has one row for each settings file that remembers it.
CREATE TABLE IF NOT EXISTS remembered (
    digest VARCHAR(64) NOT NULL PRIMARY KEY,
    us     VARCHAR(50) NOT NULL,
    seal   VARCHAR(64) NOT NULL,
    made   BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS remembered_us ON remembered (us);

-- The service's tokens (ostrelled). A client holds a random token; only its digest is here, with
-- the account it acts for, its kind (session, or remember for the automatic sign-in), seal (the
-- digest of the account's stored password when it was made: a password changed since, by any
-- means, leaves it behind) and its end. made and expires: seconds since 1970 (UTC).
CREATE TABLE IF NOT EXISTS token (
    digest  VARCHAR(64) NOT NULL PRIMARY KEY,
    us      VARCHAR(50) NOT NULL,
    kind    VARCHAR(10) NOT NULL,
    seal    VARCHAR(64) NOT NULL,
    made    BIGINT NOT NULL,
    expires BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS token_us ON token (us);
CREATE INDEX IF NOT EXISTS token_expires ON token (expires);

-- Failed sign-ins at the service, by account (u:name) and by client address (a:address): the
-- failures since the last success (or since the window passed), the last failure and the end
-- of the back-off (blocked). Seconds since 1970 (UTC).
CREATE TABLE IF NOT EXISTS throttle (
    tkey     VARCHAR(100) NOT NULL PRIMARY KEY,
    failures INTEGER NOT NULL,
    lastfail BIGINT NOT NULL,
    blocked  BIGINT NOT NULL
);

-- The shares that earned points, one row each: sharer, the remote name of the stored file and
-- the receiver (in lower case; the empty text for a public share). The rows stay when the
-- records go, so a file shared, deleted and stored again earns nothing more.
CREATE TABLE IF NOT EXISTS reward (
    us       VARCHAR(50) NOT NULL,
    name     VARCHAR(255) NOT NULL,
    receiver VARCHAR(50) NOT NULL,
    PRIMARY KEY (us, name, receiver)
);

-- What became of the service's calls that change something, by account (us) and the random
-- request key its client made for one action of the user (rkey): the call (op: method and
-- path), its state (running; done, with the answer's status and body; never: a key a client
-- asked about before any call had claimed it, so that a late call does no work) and when the
-- key was claimed (made, seconds since 1970, UTC). Rows older than the service keeps them go.
CREATE TABLE IF NOT EXISTS outcome (
    us     VARCHAR(50) NOT NULL,
    rkey   VARCHAR(64) NOT NULL,
    op     VARCHAR(200) NOT NULL,
    state  VARCHAR(10) NOT NULL,
    status INTEGER,
    answer TEXT,
    made   BIGINT NOT NULL,
    PRIMARY KEY (us, rkey)
);
CREATE INDEX IF NOT EXISTS outcome_made ON outcome (made);
