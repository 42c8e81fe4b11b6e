-- The role of the service (ostrelled): the statements it runs on the tables it uses, and
-- nothing else (no table, view or procedure of its own, no other table). Run it in the
-- database, as its owner, after sqlserver.sql and again after every upgrade of that script:
--
--     sqlcmd -d ostrelle -b -i schema/sqlserver-service-role.sql
--
-- then give the service's login a user in the database with the role, and no client any:
--
--     CREATE LOGIN ostrelled WITH PASSWORD = '...';
--     CREATE USER ostrelled FOR LOGIN ostrelled;
--     ALTER ROLE ostrelle_service ADD MEMBER ostrelled;
--
-- A login reaches only the databases it has a user in; keep it so (no guest user here).
--
-- The tables must be there before the service starts under this role: it cannot make them.
--
-- A database that direct clients reach as well (sqlserver-client-role.sql) is theirs too: they
-- change points, avatars and folders as they please and the service's rules hold for nobody.
-- This script refuses to run while the clients' role has members here, and ostrelled refuses
-- to start.
IF EXISTS (SELECT 1 FROM sys.database_role_members rm
           JOIN sys.database_principals r ON r.principal_id = rm.role_principal_id
           WHERE r.name = N'ostrelle_client')
    THROW 50000, N'direct clients (role ostrelle_client) reach this database; a service cannot keep its rules beside them', 1;

IF DATABASE_PRINCIPAL_ID(N'ostrelle_service') IS NULL
    CREATE ROLE ostrelle_service;

-- Accounts: registration adds one; the password, the points, the avatar and the last sign-in
-- change.
GRANT SELECT, INSERT ON name TO ostrelle_service;
GRANT UPDATE ON name (password, jb, tx, ntime, ip, dz) TO ostrelle_service;

-- What an earlier version of this script granted goes first.
REVOKE SELECT, INSERT, UPDATE, DELETE ON lbname FROM ostrelle_service;
REVOKE SELECT, INSERT, UPDATE, DELETE ON remembered FROM ostrelle_service;

-- Files: stored, shared (the folder and date of a public share; lx = lx locks the records of a
-- name against a share and a delete at once) and deleted. The owner of a record never changes.
GRANT SELECT, INSERT, DELETE ON lbname TO ostrelle_service;
GRANT UPDATE ON lbname (lx, [date]) TO ostrelle_service;

-- Folders: made and deleted, never renamed.
GRANT SELECT, INSERT, DELETE ON fwjj TO ostrelle_service;

-- Address ranges: read only.
GRANT SELECT ON ip TO ostrelle_service;

-- Names reserved for transfers, remembered sign-ins of direct clients (a password change ends
-- them), the service's tokens and its sign-in throttle.
GRANT SELECT, INSERT, UPDATE, DELETE ON reservation TO ostrelle_service;
GRANT SELECT, DELETE ON remembered TO ostrelle_service;
GRANT SELECT, INSERT, DELETE ON token TO ostrelle_service;
GRANT UPDATE ON token (kind) TO ostrelle_service;
GRANT SELECT, INSERT ON reward TO ostrelle_service;
GRANT SELECT, INSERT, UPDATE, DELETE ON throttle TO ostrelle_service;

-- The kept outcomes of calls made under a request key: claimed, finished, asked about, swept.
GRANT SELECT, INSERT, UPDATE, DELETE ON outcome TO ostrelle_service;
