-- The role of a direct client: every statement the client runs, on the tables it uses, and
-- nothing else (no table, view or procedure of its own, no other table). Run it in the
-- database, as its owner, after sqlserver.sql and again after every upgrade of that script:
--
--     sqlcmd -d ostrelle -b -i schema/sqlserver-client-role.sql
--
-- then give each client login a user in the database with the role:
--
--     CREATE LOGIN site_client WITH PASSWORD = '...';
--     CREATE USER site_client FOR LOGIN site_client;
--     ALTER ROLE ostrelle_client ADD MEMBER site_client;
--
-- The client still reads every account's password hash (it checks passwords itself) and every
-- record; see the README.
IF DATABASE_PRINCIPAL_ID(N'ostrelle_client') IS NULL
    CREATE ROLE ostrelle_client;

-- Accounts: sign-up adds one; the password, the points, the avatar and the last sign-in change.
GRANT SELECT, INSERT ON name TO ostrelle_client;
GRANT UPDATE ON name (password, jb, tx, ntime, ip, dz) TO ostrelle_client;

-- Files: stored, shared (the folder and date of a public share; us = us locks the records of a
-- name against a share and a delete at once) and deleted.
GRANT SELECT, INSERT, DELETE ON lbname TO ostrelle_client;
GRANT UPDATE ON lbname (us, lx, [date]) TO ostrelle_client;

-- Folders: made and deleted, never renamed.
GRANT SELECT, INSERT, DELETE ON fwjj TO ostrelle_client;

-- Address ranges: read only.
GRANT SELECT ON ip TO ostrelle_client;

-- Names reserved for transfers, and remembered sign-ins.
GRANT SELECT, INSERT, UPDATE, DELETE ON reservation TO ostrelle_client;
GRANT SELECT, INSERT, DELETE ON remembered TO ostrelle_client;
GRANT SELECT, INSERT ON reward TO ostrelle_client;
