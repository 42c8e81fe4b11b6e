-- The role of the service (ostrelled): the statements it runs on the tables it uses, and
-- nothing else (no table, view or function of its own, no other table). Run it as the owner of
-- the tables, after postgresql.sql, and again after every upgrade of that script:
--
--     psql -v ON_ERROR_STOP=1 -d ostrelle -f schema/postgresql-service-role.sql
--
-- then give the service's login the role, and no client any role at all:
--
--     CREATE ROLE ostrelled LOGIN PASSWORD '...' IN ROLE ostrelle_service;
--
-- The tables must be there before the service starts under this role: it cannot make them.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'ostrelle_service') THEN
        CREATE ROLE ostrelle_service NOLOGIN;
    END IF;
END
$$;

-- Servers before 15 let every role create tables in the public schema.
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO ostrelle_service;

-- Accounts: registration adds one; the password, the points, the avatar and the last sign-in
-- change.
GRANT SELECT, INSERT ON name TO ostrelle_service;
GRANT UPDATE (password, jb, tx, ntime, ip, dz) ON name TO ostrelle_service;

-- Files: stored, shared (the folder and date of a public share; us = us locks the records of a
-- name against a share and a delete at once) and deleted.
GRANT SELECT, INSERT, DELETE ON lbname TO ostrelle_service;
GRANT UPDATE (us, lx, date) ON lbname TO ostrelle_service;
GRANT USAGE ON SEQUENCE lbname_id_seq TO ostrelle_service;

-- Folders: made and deleted, never renamed.
GRANT SELECT, INSERT, DELETE ON fwjj TO ostrelle_service;
GRANT USAGE ON SEQUENCE fwjj_iad_seq TO ostrelle_service;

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
