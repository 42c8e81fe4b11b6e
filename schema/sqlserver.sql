-- Accounts. The account name is unique; jb holds the points, which are also the level. Names
-- must differ by more than letter case: the default collation compares without it, so UNIQUE
-- holds that too.
IF OBJECT_ID(N'name', N'U') IS NULL
CREATE TABLE name (
    us       NVARCHAR(50) NOT NULL UNIQUE,
    password NVARCHAR(255),
    jb       INT,
    tx       VARBINARY(MAX),
    ntime    DATETIME2,
    ip       NVARCHAR(50),
    dz       NVARCHAR(100)
);

-- A password column made for plain passwords may be too narrow for the hash that replaces one
-- at its next sign-in: widened, never narrowed (a length in bytes; -1 for MAX).
IF COL_LENGTH(N'name', N'password') BETWEEN 0 AND 509
ALTER TABLE name ALTER COLUMN password NVARCHAR(255);

-- Stored files. Read by column name; the columns keep the order older clients read them in.
IF OBJECT_ID(N'lbname', N'U') IS NULL
CREATE TABLE lbname (
    us    NVARCHAR(50),
    name  NVARCHAR(255),
    url   NVARCHAR(255),
    siz   NVARCHAR(20),
    date  DATE,
    bz    NVARCHAR(255),
    path  NVARCHAR(400),
    lx    NVARCHAR(400),
    id    BIGINT IDENTITY(1,1) PRIMARY KEY
);
-- A table made before records had a key gets one at its end, where no column read by position
-- moves, numbering its rows.
IF COL_LENGTH(N'lbname', N'id') IS NULL
ALTER TABLE lbname ADD id BIGINT IDENTITY(1,1) NOT NULL UNIQUE;
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'lbname_us')
    CREATE INDEX lbname_us ON lbname (us);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'lbname_name')
    CREATE INDEX lbname_name ON lbname (name);

-- Folders: iad, ind, wjj first, the order older clients read them in.
IF OBJECT_ID(N'fwjj', N'U') IS NULL
CREATE TABLE fwjj (
    iad INT IDENTITY(1,1) PRIMARY KEY,
    ind INT NOT NULL DEFAULT 0,
    wjj NVARCHAR(100),
    us  NVARCHAR(50)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'fwjj_us')
    CREATE INDEX fwjj_us ON fwjj (us);

-- Address ranges to places (read only).
IF OBJECT_ID(N'ip', N'U') IS NULL
CREATE TABLE ip (
    ip1     BIGINT,
    ip2     BIGINT,
    country NVARCHAR(50),
    city    NVARCHAR(50)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ip_range')
    CREATE INDEX ip_range ON ip (ip1, ip2);

-- Remote names of the shared store that are on their way in or out. A store reserves its name
-- here before the first byte moves and the row goes with the record that takes it over; a
-- file left to remove (a failed store, a delete whose server was away) waits here for the
-- sweep. state: sending (a transfer holds it and renews seen), remove, sweeping, kept (a store
-- cut short: the part sent stays for the same local file stored into the same folder again,
-- until the lease runs out). seen: seconds since 1970 (UTC) of the holder's last sign of life.
-- origin, originsize, origintime (ms since 1970) and lx: the local file being sent and the
-- folder it goes to, what a store that continues must match.
IF OBJECT_ID(N'reservation', N'U') IS NULL
CREATE TABLE reservation (
    name   NVARCHAR(255) NOT NULL PRIMARY KEY,
    us     NVARCHAR(50),
    state  NVARCHAR(10) NOT NULL,
    holder NVARCHAR(64),
    seen   BIGINT NOT NULL
);
IF COL_LENGTH(N'reservation', N'origin') IS NULL
ALTER TABLE reservation ADD origin NVARCHAR(1000), originsize BIGINT, origintime BIGINT,
    lx NVARCHAR(400);

-- Remembered sign-ins (记住账号). The client keeps a random token; only its digest is here, with
-- the account it signs in and seal, the digest of the account's stored password when the token
-- was made: a password changed since leaves the token behind. made: seconds since 1970 (UTC).
-- An account has one row for each settings file that remembers it.
IF OBJECT_ID(N'remembered', N'U') IS NULL
CREATE TABLE remembered (
    digest VARCHAR(64) NOT NULL PRIMARY KEY,
    us     NVARCHAR(50) NOT NULL,
    seal   VARCHAR(64) NOT NULL,
    made   BIGINT NOT NULL
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'remembered_us')
    CREATE INDEX remembered_us ON remembered (us);

-- The service's tokens (ostrelled). A client holds a random token; only its digest is here, with
-- the account it acts for, its kind (session, or remember for the automatic sign-in), seal (the
-- digest of the account's stored password when it was made: a password changed since, by any
-- means, leaves it behind) and its end. made and expires: seconds since 1970 (UTC).
IF OBJECT_ID(N'token', N'U') IS NULL
CREATE TABLE token (
    digest  VARCHAR(64) NOT NULL PRIMARY KEY,
    us      NVARCHAR(50) NOT NULL,
    kind    VARCHAR(10) NOT NULL,
    seal    VARCHAR(64) NOT NULL,
    made    BIGINT NOT NULL,
    expires BIGINT NOT NULL
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'token_us')
    CREATE INDEX token_us ON token (us);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'token_expires')
    CREATE INDEX token_expires ON token (expires);

-- Failed sign-ins at the service, by account (u:name) and by client address (a:address): the
-- failures since the last success (or since the window passed), the last failure and the end
-- of the back-off (blocked). Seconds since 1970 (UTC).
IF OBJECT_ID(N'throttle', N'U') IS NULL
CREATE TABLE throttle (
    tkey     NVARCHAR(100) NOT NULL PRIMARY KEY,
    failures INTEGER NOT NULL,
    lastfail BIGINT NOT NULL,
    blocked  BIGINT NOT NULL
);

-- The shares that earned points, one row each: sharer, the remote name of the stored file and
-- the receiver (in lower case; the empty text for a public share). The rows stay when the
-- records go, so a file shared, deleted and stored again earns nothing more.
IF OBJECT_ID(N'reward', N'U') IS NULL
CREATE TABLE reward (
    us       NVARCHAR(50) NOT NULL,
    name     NVARCHAR(255) NOT NULL,
    receiver NVARCHAR(50) NOT NULL,
    PRIMARY KEY (us, name, receiver)
);

-- What became of the service's calls that change something, by account (us) and the random
-- request key its client made for one action of the user (rkey): the call (op: method and
-- path), its state (running; done, with the answer's status and body; never: a key a client
-- asked about before any call had claimed it, so that a late call does no work) and when the
-- key was claimed (made, seconds since 1970, UTC). Rows older than the service keeps them go.
IF OBJECT_ID(N'outcome', N'U') IS NULL
CREATE TABLE outcome (
    us     NVARCHAR(50) NOT NULL,
    rkey   VARCHAR(64) NOT NULL,
    op     NVARCHAR(200) NOT NULL,
    state  VARCHAR(10) NOT NULL,
    status INTEGER,
    answer NVARCHAR(MAX),
    made   BIGINT NOT NULL,
    PRIMARY KEY (us, rkey)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'outcome_made')
    CREATE INDEX outcome_made ON outcome (made);
