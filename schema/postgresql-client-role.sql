-- The role of a direct client: every statement the client runs, on the tables it uses, and
-- nothing else (no table, view or function of its own, no other table). Run it as the owner of
-- the tables, after postgresql.sql, and again after every upgrade of that script:
--
--     psql -v ON_ERROR_STOP=1 -d ostrelle -f schema/postgresql-client-role.sql
--
-- then give each client login the role, with a password of its own:
--
--     CREATE ROLE site_client LOGIN PASSWORD '...' IN ROLE ostrelle_client;
--
-- The client still reads every account's password hash (it checks passwords itself) and every
-- record; see the README.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'ostrelle_client') THEN
        CREATE ROLE ostrelle_client NOLOGIN;
    END IF;
END
$$;

-- Servers before 15 let every role create tables in the public schema.
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO ostrelle_client;

-- Accounts: sign-up adds one; the password, the points, the avatar and the last sign-in change.
GRANT SELECT, INSERT ON name TO ostrelle_client;
GRANT UPDATE (password, jb, tx, ntime, ip, dz) ON name TO ostrelle_client;

-- Files: stored, shared (the folder and date of a public share; us = us locks the records of a
-- name against a share and a delete at once) and deleted.
GRANT SELECT, INSERT, DELETE ON lbname TO ostrelle_client;
GRANT UPDATE (us, lx, date) ON lbname TO ostrelle_client;
GRANT USAGE ON SEQUENCE lbname_id_seq TO ostrelle_client;

-- Folders: made and deleted, never renamed.
GRANT SELECT, INSERT, DELETE ON fwjj TO ostrelle_client;
GRANT USAGE ON SEQUENCE fwjj_iad_seq TO ostrelle_client;

-- Address ranges: read only.
GRANT SELECT ON ip TO ostrelle_client;

-- Names reserved for transfers, and remembered sign-ins.
GRANT SELECT, INSERT, UPDATE, DELETE ON reservation TO ostrelle_client;
GRANT SELECT, INSERT, DELETE ON remembered TO ostrelle_client;
GRANT SELECT, INSERT ON reward TO ostrelle_client;
