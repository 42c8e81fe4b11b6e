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
-- The tables must be there before the service starts under this role: it cannot make them.
IF DATABASE_PRINCIPAL_ID(N'ostrelle_service') IS NULL
    CREATE ROLE ostrelle_service;

-- Accounts: registration adds one; the password, the points, the avatar and the last sign-in
-- change.
GRANT SELECT, INSERT ON name TO ostrelle_service;
GRANT UPDATE ON name (password, jb, tx, ntime, ip, dz) TO ostrelle_service;

-- Files: stored, shared (the folder and date of a public share; us = us locks the records of a
-- name against a share and a delete at once) and deleted.
GRANT SELECT, INSERT, DELETE ON lbname TO ostrelle_service;
GRANT UPDATE ON lbname (us, lx, [date]) TO ostrelle_service;

-- Folders: made and deleted, never renamed.
GRANT SELECT, INSERT, DELETE ON fwjj TO ostrelle_service;

-- Address ranges: read only.
GRANT SELECT ON ip TO ostrelle_service;

-- Names reserved for transfers, remembered sign-ins of direct clients (a password change ends
-- them), the service's tokens and its sign-in throttle.
GRANT SELECT, INSERT, UPDATE, DELETE ON reservation TO ostrelle_service;
GRANT SELECT, INSERT, DELETE ON remembered TO ostrelle_service;
GRANT SELECT, INSERT, DELETE ON token TO ostrelle_service;
GRANT SELECT, INSERT, UPDATE, DELETE ON throttle TO ostrelle_service;

-- The kept outcomes of calls made under a request key: claimed, finished, asked about, swept.
GRANT SELECT, INSERT, UPDATE, DELETE ON outcome TO ostrelle_service;
