-- Accounts. The account name is unique; jb holds the points, which are also the level.
CREATE TABLE name (
    us       TEXT NOT NULL UNIQUE,
    password TEXT,
    jb       INTEGER,
    tx       BLOB,
    ntime    TEXT,
    ip       TEXT,
    dz       TEXT
);

-- Stored files. The list reads by position: name at 1, siz at 3, date at 4, bz at 5.
CREATE TABLE lbname (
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
CREATE INDEX lbname_us ON lbname (us);
CREATE INDEX lbname_name ON lbname (name);

-- Folders. Read by position: iad, ind, wjj first.
CREATE TABLE fwjj (
    iad INTEGER PRIMARY KEY AUTOINCREMENT,
    ind INTEGER NOT NULL DEFAULT 0,
    wjj TEXT,
    us  TEXT
);
CREATE INDEX fwjj_us ON fwjj (us);

-- Address ranges to places (read only).
CREATE TABLE ip (
    ip1     INTEGER,
    ip2     INTEGER,
    country TEXT,
    city    TEXT
);
CREATE INDEX ip_range ON ip (ip1, ip2);
