-- Accounts. The account name is unique; jb holds the points, which are also the level.
CREATE TABLE name (
    us       VARCHAR(50) NOT NULL UNIQUE,
    password VARCHAR(255),
    jb       INTEGER,
    tx       BYTEA,
    ntime    TIMESTAMP,
    ip       VARCHAR(50),
    dz       VARCHAR(100)
);

-- Stored files. The list reads by position: name at 1, siz at 3, date at 4, bz at 5.
CREATE TABLE lbname (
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
CREATE INDEX lbname_us ON lbname (us);
CREATE INDEX lbname_name ON lbname (name);

-- Folders. Read by position: iad, ind, wjj first.
CREATE TABLE fwjj (
    iad SERIAL PRIMARY KEY,
    ind INTEGER NOT NULL DEFAULT 0,
    wjj VARCHAR(100),
    us  VARCHAR(50)
);
CREATE INDEX fwjj_us ON fwjj (us);

-- Address ranges to places (read only).
CREATE TABLE ip (
    ip1     BIGINT,
    ip2     BIGINT,
    country VARCHAR(50),
    city    VARCHAR(50)
);
CREATE INDEX ip_range ON ip (ip1, ip2);
