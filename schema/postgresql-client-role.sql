-- The role of a direct client: every statement the client runs, on the tables it uses, and
-- nothing else (no table, view or function of its own, no other table). Run it as the owner of
-- the tables, after postgresql.sql, and again after every upgrade of that script:
--
--     psql -v ON_ERROR_STOP=1 -d ostrelle -f schema/postgresql-client-role.sql
--
-- then give each client login the role, and the right to connect to this database alone, with
-- a password of its own:
--
--     CREATE ROLE site_client LOGIN PASSWORD '...' IN ROLE ostrelle_client;
--     GRANT CONNECT ON DATABASE ostrelle TO site_client;
--
-- Every role may connect to every database and make temporary tables unless told otherwise;
-- take that from PUBLIC, as the tables' owner, so that a login reaches only its own database:
--
--     REVOKE TEMP, CONNECT ON DATABASE ostrelle FROM PUBLIC;
--
-- The client still reads every record and every account but its password. It never sees a
-- password's hash: it signs in, changes a password and keeps a remembered sign-in through the
-- functions below, which run as the tables' owner and act only for whoever proves the
-- account's password. A client of this role can still change any account's points and avatar
-- and any record's folder; a database with direct clients gives no guarantee of the service's,
-- see the README.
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

-- What an earlier version of this script granted goes first.
REVOKE ALL ON name, lbname, remembered FROM ostrelle_client;

-- The part of a stored password a client needs to hash a typed password the same way (the
-- algorithm, its costs and the salt, up to the last "$"), never the hash itself. Empty for a
-- password an older client left in plain text: that one is proved by itself.
CREATE OR REPLACE FUNCTION ostrelle_password_setting(p_us VARCHAR)
RETURNS TABLE (us VARCHAR, setting VARCHAR)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT n.us,
           CASE WHEN n.password LIKE '$argon2%'
                THEN substring(n.password FROM '^(.*\$)[^$]*$') ELSE '' END
    FROM name n WHERE n.us = p_us
$$;

-- Whether proof is the account's stored password: the hash the client made of the typed
-- password with the setting above, or the plain text an older client stored (trailing blanks
-- never count). Knowing it means knowing the password, since no client reads the column. An
-- account without a password matches nothing.
CREATE OR REPLACE FUNCTION ostrelle_sign_in(p_us VARCHAR, p_proof VARCHAR)
RETURNS BOOLEAN
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT EXISTS (
        SELECT 1 FROM name n
        WHERE n.us = p_us AND rtrim(coalesce(n.password, '')) <> ''
          AND CASE WHEN n.password LIKE '$argon2%' THEN n.password = p_proof
                   ELSE rtrim(n.password) = rtrim(p_proof) END)
$$;

-- A new password (a hash) for the account whose current one is proved; its remembered
-- sign-ins end with it. The number of accounts changed: 0 for a wrong proof.
CREATE OR REPLACE FUNCTION ostrelle_change_password(p_us VARCHAR, p_proof VARCHAR,
                                                    p_new VARCHAR)
RETURNS INTEGER
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    IF p_new IS NULL OR p_new NOT LIKE '$argon2id$%' THEN
        RETURN 0;
    END IF;
    -- The account is held from the proof to the change, so two changes cannot cross.
    PERFORM 1 FROM name n WHERE n.us = p_us FOR UPDATE;
    IF NOT ostrelle_sign_in(p_us, p_proof) THEN
        RETURN 0;
    END IF;
    UPDATE name SET password = p_new WHERE us = p_us;
    DELETE FROM remembered WHERE us = p_us;
    RETURN 1;
END
$$;

-- The seal of a remembered sign-in: the digest of the stored password it was made under, so a
-- password changed by any means leaves the sign-in behind.
CREATE OR REPLACE FUNCTION ostrelle_seal(p_stored VARCHAR)
RETURNS VARCHAR
LANGUAGE sql IMMUTABLE SET search_path = public, pg_temp AS $$
    SELECT encode(sha256(convert_to(p_stored, 'UTF8')), 'hex')
$$;

-- Keeps a remembered sign-in (the digest of the client's token) for the account whose password
-- is proved, and ends the one this settings file held before, whoever's it was: only the
-- holder of a token knows its digest, since no client reads the table.
CREATE OR REPLACE FUNCTION ostrelle_remember(p_us VARCHAR, p_proof VARCHAR, p_digest VARCHAR,
                                             p_made BIGINT, p_previous VARCHAR)
RETURNS BOOLEAN
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    IF p_proof IS NULL OR p_proof NOT LIKE '$argon2%' OR NOT ostrelle_sign_in(p_us, p_proof) THEN
        RETURN FALSE;
    END IF;
    DELETE FROM remembered WHERE digest = p_previous;
    INSERT INTO remembered (digest, us, seal, made)
        VALUES (p_digest, p_us, ostrelle_seal(p_proof), p_made);
    RETURN TRUE;
END
$$;

-- The account a remembered sign-in still signs in: the token's digest names it, and its
-- password is still the one the sign-in was made under.
CREATE OR REPLACE FUNCTION ostrelle_remembered(p_digest VARCHAR, p_us VARCHAR)
RETURNS TABLE (us VARCHAR)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT n.us FROM remembered r JOIN name n ON n.us = r.us
    WHERE r.digest = p_digest AND r.us = p_us AND n.password LIKE '$argon2%'
      AND r.seal = ostrelle_seal(n.password)
$$;

-- Ends every remembered sign-in of the account whose password is proved.
CREATE OR REPLACE FUNCTION ostrelle_forget(p_us VARCHAR, p_proof VARCHAR)
RETURNS BOOLEAN
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    IF NOT ostrelle_sign_in(p_us, p_proof) THEN
        RETURN FALSE;
    END IF;
    DELETE FROM remembered WHERE us = p_us;
    RETURN TRUE;
END
$$;

REVOKE ALL ON FUNCTION ostrelle_password_setting(VARCHAR), ostrelle_sign_in(VARCHAR, VARCHAR),
    ostrelle_change_password(VARCHAR, VARCHAR, VARCHAR), ostrelle_seal(VARCHAR),
    ostrelle_remember(VARCHAR, VARCHAR, VARCHAR, BIGINT, VARCHAR),
    ostrelle_remembered(VARCHAR, VARCHAR), ostrelle_forget(VARCHAR, VARCHAR) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION ostrelle_password_setting(VARCHAR), ostrelle_sign_in(VARCHAR, VARCHAR),
    ostrelle_change_password(VARCHAR, VARCHAR, VARCHAR),
    ostrelle_remember(VARCHAR, VARCHAR, VARCHAR, BIGINT, VARCHAR),
    ostrelle_remembered(VARCHAR, VARCHAR), ostrelle_forget(VARCHAR, VARCHAR) TO ostrelle_client;

-- Accounts: sign-up adds one; the points, the avatar and the last sign-in change. The password
-- is neither read nor written but through the functions above.
GRANT SELECT (us, jb, tx, ntime, ip, dz), INSERT ON name TO ostrelle_client;
GRANT UPDATE (jb, tx, ntime, ip, dz) ON name TO ostrelle_client;

-- Files: stored, shared (the folder and date of a public share; lx = lx locks the records of a
-- name against a share and a delete at once) and deleted. The owner of a record never changes.
GRANT SELECT, INSERT, DELETE ON lbname TO ostrelle_client;
GRANT UPDATE (lx, date) ON lbname TO ostrelle_client;
GRANT USAGE ON SEQUENCE lbname_id_seq TO ostrelle_client;

-- Folders: made and deleted, never renamed.
GRANT SELECT, INSERT, DELETE ON fwjj TO ostrelle_client;
GRANT USAGE ON SEQUENCE fwjj_iad_seq TO ostrelle_client;

-- Address ranges: read only.
GRANT SELECT ON ip TO ostrelle_client;

-- Names reserved for transfers. Remembered sign-ins only through the functions above.
GRANT SELECT, INSERT, UPDATE, DELETE ON reservation TO ostrelle_client;
GRANT SELECT, INSERT ON reward TO ostrelle_client;
