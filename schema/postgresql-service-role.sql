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
-- Every role may connect to every database and make temporary tables unless told otherwise;
-- take that from PUBLIC, as the tables' owner, and let the service's login alone connect:
--
--     REVOKE TEMP, CONNECT ON DATABASE ostrelle FROM PUBLIC;
--     GRANT CONNECT ON DATABASE ostrelle TO ostrelled;
--
-- The tables must be there before the service starts under this role: it cannot make them.
--
-- A database that direct clients reach as well (postgresql-client-role.sql) is theirs too:
-- they change points, avatars and folders as they please and the service's rules hold for
-- nobody. This script refuses to run while any login that may connect here has the clients'
-- role (the tables' owner and superusers aside), and ostrelled refuses to start.
DO $$
DECLARE
    members TEXT;
BEGIN
    SELECT string_agg(u.rolname, ', ' ORDER BY u.rolname) INTO members
    FROM pg_roles u, pg_roles c
    WHERE c.rolname = 'ostrelle_client' AND u.oid <> c.oid AND u.rolcanlogin
      AND NOT u.rolsuper AND u.rolname <> current_user
      AND u.oid <> (SELECT relowner FROM pg_class WHERE oid = 'name'::regclass)
      AND pg_has_role(u.oid, c.oid, 'MEMBER')
      AND has_database_privilege(u.oid, current_database(), 'CONNECT');
    IF members IS NOT NULL THEN
        RAISE EXCEPTION 'direct clients (role ostrelle_client: %) reach this database; a service '
                        'cannot keep its rules beside them', members;
    END IF;
END
$$;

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

-- What an earlier version of this script granted goes first.
REVOKE ALL ON lbname, remembered FROM ostrelle_service;

-- Files: stored, shared (the folder and date of a public share; lx = lx locks the records of a
-- name against a share and a delete at once) and deleted. The owner of a record never changes.
GRANT SELECT, INSERT, DELETE ON lbname TO ostrelle_service;
GRANT UPDATE (lx, date) ON lbname TO ostrelle_service;
GRANT USAGE ON SEQUENCE lbname_id_seq TO ostrelle_service;

-- Folders: made and deleted, never renamed.
GRANT SELECT, INSERT, DELETE ON fwjj TO ostrelle_service;
GRANT USAGE ON SEQUENCE fwjj_iad_seq TO ostrelle_service;

-- Address ranges: read only.
GRANT SELECT ON ip TO ostrelle_service;

-- Names reserved for transfers, remembered sign-ins of direct clients (a password change ends
-- them), the service's tokens and its sign-in throttle.
GRANT SELECT, INSERT, UPDATE, DELETE ON reservation TO ostrelle_service;
GRANT SELECT, DELETE ON remembered TO ostrelle_service;
GRANT SELECT, INSERT, DELETE ON token TO ostrelle_service;
GRANT UPDATE (kind) ON token TO ostrelle_service;
GRANT SELECT, INSERT ON reward TO ostrelle_service;
GRANT SELECT, INSERT, UPDATE, DELETE ON throttle TO ostrelle_service;

-- The kept outcomes of calls made under a request key: claimed, finished, asked about, swept.
GRANT SELECT, INSERT, UPDATE, DELETE ON outcome TO ostrelle_service;
