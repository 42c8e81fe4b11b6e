-- Accounts. The account name is unique; jb holds the points, which are also the level.
CREATE TABLE name (
    us       NVARCHAR(50) NOT NULL UNIQUE,
    password NVARCHAR(255),
    jb       INT,
    tx       VARBINARY(MAX),
    ntime    DATETIME2,
    ip       NVARCHAR(50),
    dz       NVARCHAR(100)
);

-- Stored files. The list reads by position: name at 1, siz at 3, date at 4, bz at 5.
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
CREATE INDEX lbname_us ON lbname (us);
CREATE INDEX lbname_name ON lbname (name);

-- Folders. Read by position: iad, ind, wjj first.
CREATE TABLE fwjj (
    iad INT IDENTITY(1,1) PRIMARY KEY,
    ind INT NOT NULL DEFAULT 0,
    wjj NVARCHAR(100),
    us  NVARCHAR(50)
);
CREATE INDEX fwjj_us ON fwjj (us);

-- Address ranges to places (read only).
CREATE TABLE ip (
    ip1     BIGINT,
    ip2     BIGINT,
    country NVARCHAR(50),
    city    NVARCHAR(50)
);
CREATE INDEX ip_range ON ip (ip1, ip2);
