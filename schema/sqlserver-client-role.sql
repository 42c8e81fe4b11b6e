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
-- A login reaches only the databases it has a user in; keep it so (no guest user here).
--
-- The client still reads every record and every account but its password. It never sees a
-- password's hash: it signs in, changes a password and keeps a remembered sign-in through the
-- procedures below, which run as the tables' owner and act only for whoever proves the
-- account's password. A client of this role can still change any account's points and avatar
-- and any record's folder; a database with direct clients gives no guarantee of the service's,
-- see the README.
IF DATABASE_PRINCIPAL_ID(N'ostrelle_client') IS NULL
    CREATE ROLE ostrelle_client;
GO

-- Whether proof is the account's stored password: the hash the client made of the typed
-- password with the setting (ostrelle_password_setting), compared byte for byte, or the plain
-- text an older client stored. Knowing it means knowing the password, since no client reads
-- the column. An account without a password matches nothing. Not granted: the procedures use it.
CREATE OR ALTER FUNCTION ostrelle_proves(@us NVARCHAR(50), @proof NVARCHAR(255))
RETURNS BIT
AS
BEGIN
    IF EXISTS (SELECT 1 FROM name n
               WHERE n.us = @us AND RTRIM(ISNULL(n.password, N'')) <> N''
                 AND ((n.password LIKE N'$argon2%'
                       AND n.password COLLATE Latin1_General_BIN2 = @proof COLLATE Latin1_General_BIN2)
                   OR (n.password NOT LIKE N'$argon2%'
                       AND RTRIM(n.password) COLLATE Latin1_General_BIN2
                           = RTRIM(@proof) COLLATE Latin1_General_BIN2)))
        RETURN 1;
    RETURN 0;
END
GO

-- The seal of a remembered sign-in: SHA-256 of the stored password (a hash, ASCII) in hexadecimal,
-- so a password changed by any means leaves the sign-in behind.
CREATE OR ALTER FUNCTION ostrelle_seal(@stored NVARCHAR(255))
RETURNS VARCHAR(64)
AS
BEGIN
    RETURN LOWER(CONVERT(VARCHAR(64), HASHBYTES('SHA2_256', CAST(@stored AS VARCHAR(255))), 2));
END
GO

-- The part of a stored password a client needs to hash a typed password the same way (the
-- algorithm, its costs and the salt, up to the last "$"), never the hash itself. Empty for a
-- password an older client left in plain text: that one is proved by itself.
CREATE OR ALTER PROCEDURE ostrelle_password_setting @us NVARCHAR(50)
WITH EXECUTE AS OWNER
AS
BEGIN
    SET NOCOUNT ON;
    SELECT n.us,
           CASE WHEN n.password LIKE N'$argon2%'
                THEN LEFT(n.password, LEN(n.password) - CHARINDEX(N'$', REVERSE(n.password)) + 1)
                ELSE N'' END AS setting
    FROM name n WHERE n.us = @us;
END
GO

-- One row, one bit: whether proof is the account's stored password.
CREATE OR ALTER PROCEDURE ostrelle_sign_in @us NVARCHAR(50), @proof NVARCHAR(255)
WITH EXECUTE AS OWNER
AS
BEGIN
    SET NOCOUNT ON;
    SELECT dbo.ostrelle_proves(@us, @proof);
END
GO

-- A new password (a hash) for the account whose current one is proved; its remembered
-- sign-ins end with it. One row: the number of accounts changed, 0 for a wrong proof.
CREATE OR ALTER PROCEDURE ostrelle_change_password @us NVARCHAR(50), @proof NVARCHAR(255),
    @new NVARCHAR(255)
WITH EXECUTE AS OWNER
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @changed INT = 0;
    BEGIN TRANSACTION;
    -- The account is held from the proof to the change, so two changes cannot cross.
    IF @new LIKE N'$argon2id$%'
       AND EXISTS (SELECT 1 FROM name WITH (UPDLOCK, HOLDLOCK) WHERE us = @us)
       AND dbo.ostrelle_proves(@us, @proof) = 1
    BEGIN
        UPDATE name SET password = @new WHERE us = @us;
        DELETE FROM remembered WHERE us = @us;
        SET @changed = 1;
    END
    COMMIT TRANSACTION;
    SELECT @changed;
END
GO

-- Keeps a remembered sign-in (the digest of the client's token) for the account whose password
-- is proved, and ends the one this settings file held before, whoever's it was: only the
-- holder of a token knows its digest, since no client reads the table. One row, one bit.
CREATE OR ALTER PROCEDURE ostrelle_remember @us NVARCHAR(50), @proof NVARCHAR(255),
    @digest VARCHAR(64), @made BIGINT, @previous VARCHAR(64)
WITH EXECUTE AS OWNER
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    IF @proof NOT LIKE N'$argon2%' OR dbo.ostrelle_proves(@us, @proof) = 0
    BEGIN
        SELECT CAST(0 AS BIT);
        RETURN;
    END
    BEGIN TRANSACTION;
    DELETE FROM remembered WHERE digest = @previous;
    INSERT INTO remembered (digest, us, seal, made)
        VALUES (@digest, @us, dbo.ostrelle_seal(@proof), @made);
    COMMIT TRANSACTION;
    SELECT CAST(1 AS BIT);
END
GO

-- The account a remembered sign-in still signs in: the token's digest names it, and its
-- password is still the one the sign-in was made under.
CREATE OR ALTER PROCEDURE ostrelle_remembered @digest VARCHAR(64), @us NVARCHAR(50)
WITH EXECUTE AS OWNER
AS
BEGIN
    SET NOCOUNT ON;
    SELECT n.us FROM remembered r JOIN name n ON n.us = r.us
    WHERE r.digest = @digest AND r.us = @us AND n.password LIKE N'$argon2%'
      AND r.seal = dbo.ostrelle_seal(n.password);
END
GO

-- Ends every remembered sign-in of the account whose password is proved. One row, one bit.
CREATE OR ALTER PROCEDURE ostrelle_forget @us NVARCHAR(50), @proof NVARCHAR(255)
WITH EXECUTE AS OWNER
AS
BEGIN
    SET NOCOUNT ON;
    IF dbo.ostrelle_proves(@us, @proof) = 0
    BEGIN
        SELECT CAST(0 AS BIT);
        RETURN;
    END
    DELETE FROM remembered WHERE us = @us;
    SELECT CAST(1 AS BIT);
END
GO

-- What an earlier version of this script granted goes first.
REVOKE SELECT, INSERT, UPDATE, DELETE ON name FROM ostrelle_client;
REVOKE SELECT, INSERT, UPDATE, DELETE ON lbname FROM ostrelle_client;
REVOKE SELECT, INSERT, UPDATE, DELETE ON remembered FROM ostrelle_client;

GRANT EXECUTE ON ostrelle_password_setting TO ostrelle_client;
GRANT EXECUTE ON ostrelle_sign_in TO ostrelle_client;
GRANT EXECUTE ON ostrelle_change_password TO ostrelle_client;
GRANT EXECUTE ON ostrelle_remember TO ostrelle_client;
GRANT EXECUTE ON ostrelle_remembered TO ostrelle_client;
GRANT EXECUTE ON ostrelle_forget TO ostrelle_client;

-- Accounts: sign-up adds one; the points, the avatar and the last sign-in change. The password
-- is neither read nor written but through the procedures above.
GRANT SELECT ON name (us, jb, tx, ntime, ip, dz) TO ostrelle_client;
GRANT INSERT ON name TO ostrelle_client;
GRANT UPDATE ON name (jb, tx, ntime, ip, dz) TO ostrelle_client;

-- Files: stored, shared (the folder and date of a public share; lx = lx locks the records of a
-- name against a share and a delete at once) and deleted. The owner of a record never changes.
GRANT SELECT, INSERT, DELETE ON lbname TO ostrelle_client;
GRANT UPDATE ON lbname (lx, [date]) TO ostrelle_client;

-- Folders: made and deleted, never renamed.
GRANT SELECT, INSERT, DELETE ON fwjj TO ostrelle_client;

-- Address ranges: read only.
GRANT SELECT ON ip TO ostrelle_client;

-- Names reserved for transfers. Remembered sign-ins only through the procedures above.
GRANT SELECT, INSERT, UPDATE, DELETE ON reservation TO ostrelle_client;
GRANT SELECT, INSERT ON reward TO ostrelle_client;
