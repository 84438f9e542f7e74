#include "server/schema.h"

#include <cstdint>
#include <iterator>
#include <vector>

namespace server {
namespace {

// Held by every schema change for its transaction, so two runs of
// server-init at once take turns ("Orrindel" in ASCII).
constexpr int64_t kSchemaLock = 0x4F7272696E64656CLL;

// Made before any step, so the version can be read and set in the steps'
// own transactions. The one row says which steps are in.
const char* const kBootstrap[] = {
    "CREATE SCHEMA orrindel",
    "CREATE TABLE orrindel.schema_version ("
    "  one boolean PRIMARY KEY DEFAULT true CHECK (one),"
    "  version integer NOT NULL)",
    "INSERT INTO orrindel.schema_version (version) VALUES (0) ON CONFLICT DO NOTHING",
};

struct Step {
    int version;
    std::vector<const char*> statements;
};

// The steps, each fixed once released: a later change is a new step.
// Text columns hold at most the bytes the folder's field holds (the default
// structures), memos at most the memo bound and never the memo end mark
// 0x1A, dates only the years a date field holds: whatever the server keeps,
// a copy back to the folder stores without cutting a character.
const std::vector<Step>& steps() {
    static const std::vector<Step> kSteps = {
        {1,
         {
             // The row version every write compares, raised by the server at
             // each change whoever makes it.
             "CREATE FUNCTION orrindel.next_version() RETURNS trigger"
             " LANGUAGE plpgsql SET search_path = pg_catalog AS $$"
             " BEGIN NEW.version := OLD.version + 1; RETURN NEW; END $$",
             // "insert 12", "update 12", "delete 12" on the channel the
             // trigger names, sent at commit.
             "CREATE FUNCTION orrindel.notify_change() RETURNS trigger"
             " LANGUAGE plpgsql SET search_path = pg_catalog AS $$"
             " BEGIN"
             "   IF TG_OP = 'DELETE' THEN"
             "     PERFORM pg_notify(TG_ARGV[0], 'delete ' || OLD.id);"
             "   ELSE"
             "     PERFORM pg_notify(TG_ARGV[0], lower(TG_OP) || ' ' || NEW.id);"
             "   END IF;"
             "   RETURN NULL;"
             " END $$",

             "CREATE TABLE orrindel.customers ("
             "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
             "  name text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_name_width CHECK (octet_length(name) <= 60),"
             "  street text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_street_width CHECK (octet_length(street) <= 60),"
             "  city text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_city_width CHECK (octet_length(city) <= 40),"
             "  province text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_province_width CHECK (octet_length(province) <= 30),"
             "  postalcode text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_postalcode_width CHECK (octet_length(postalcode) <= 12),"
             "  phone1 text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_phone1_width CHECK (octet_length(phone1) <= 30),"
             "  phone2 text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_phone2_width CHECK (octet_length(phone2) <= 30),"
             "  email text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_email_width CHECK (octet_length(email) <= 80),"
             "  memo text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_memo_width"
             "    CHECK (octet_length(memo) <= 1048576 AND strpos(memo, chr(26)) = 0),"
             "  m_name text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_m_name_width CHECK (octet_length(m_name) <= 60),"
             "  m_street text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_m_street_width CHECK (octet_length(m_street) <= 60),"
             "  m_city text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_m_city_width CHECK (octet_length(m_city) <= 40),"
             "  m_province text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_m_province_width CHECK (octet_length(m_province) <= 30),"
             "  m_postal text NOT NULL DEFAULT ''"
             "    CONSTRAINT customers_m_postal_width CHECK (octet_length(m_postal) <= 12),"
             // The index key as the NTX holds it: the name blank-padded to
             // the field's width, compared byte by byte. rpad counts
             // characters, but the width check keeps every name within 60,
             // so the order is the one of padding to 60 bytes.
             "  name_key text COLLATE \"C\" GENERATED ALWAYS AS (rpad(name, 60)) STORED,"
             "  version bigint NOT NULL DEFAULT 1)",
             "CREATE INDEX customers_name_order ON orrindel.customers (name_key, id)",
             "CREATE TRIGGER customers_version BEFORE UPDATE ON orrindel.customers"
             " FOR EACH ROW EXECUTE FUNCTION orrindel.next_version()",
             "CREATE TRIGGER customers_notify AFTER INSERT OR UPDATE OR DELETE"
             " ON orrindel.customers"
             " FOR EACH ROW EXECUTE FUNCTION orrindel.notify_change('orrindel_customers')",

             "CREATE TABLE orrindel.settings ("
             "  id integer PRIMARY KEY DEFAULT 1 CONSTRAINT settings_one_row CHECK (id = 1),"
             "  custpath text NOT NULL DEFAULT ''"
             "    CONSTRAINT settings_custpath_width CHECK (octet_length(custpath) <= 254),"
             "  workhours text NOT NULL DEFAULT ''"
             "    CONSTRAINT settings_workhours_width CHECK (octet_length(workhours) <= 254),"
             "  coincount text NOT NULL DEFAULT ''"
             "    CONSTRAINT settings_coincount_width CHECK (octet_length(coincount) <= 254),"
             "  cashregist text NOT NULL DEFAULT ''"
             "    CONSTRAINT settings_cashregist_width CHECK (octet_length(cashregist) <= 254),"
             "  version bigint NOT NULL DEFAULT 1)",
             "INSERT INTO orrindel.settings (id) VALUES (1)",
             "CREATE TRIGGER settings_version BEFORE UPDATE ON orrindel.settings"
             " FOR EACH ROW EXECUTE FUNCTION orrindel.next_version()",

             "CREATE TABLE orrindel.appointments ("
             "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
             "  aptdate date CONSTRAINT appointments_aptdate_range"
             "    CHECK (aptdate BETWEEN DATE '0001-01-01' AND DATE '9999-12-31'),"
             "  apttime text NOT NULL DEFAULT ''"
             "    CONSTRAINT appointments_apttime_width CHECK (octet_length(apttime) <= 30),"
             "  aptnote text NOT NULL DEFAULT ''"
             "    CONSTRAINT appointments_aptnote_width"
             "    CHECK (octet_length(aptnote) <= 1048576 AND strpos(aptnote, chr(26)) = 0),"
             "  version bigint NOT NULL DEFAULT 1)",
             "CREATE INDEX appointments_date_order ON orrindel.appointments (aptdate, id)",
             "CREATE TRIGGER appointments_version BEFORE UPDATE ON orrindel.appointments"
             " FOR EACH ROW EXECUTE FUNCTION orrindel.next_version()",
             "CREATE TRIGGER appointments_notify AFTER INSERT OR UPDATE OR DELETE"
             " ON orrindel.appointments"
             " FOR EACH ROW EXECUTE FUNCTION orrindel.notify_change('orrindel_appointments')",

             // A notes file is its name; pulled back, it is a file of the
             // folder, so the name is one plain file name of the rule's form.
             "CREATE TABLE orrindel.notes_files ("
             "  name text PRIMARY KEY CONSTRAINT notes_files_plain_name"
             "    CHECK (octet_length(name) <= 255 AND strpos(name, '/') = 0"
             "           AND lower(right(name, 10)) = '_notes.dbf'))",
             "CREATE TABLE orrindel.notes ("
             "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
             "  file text NOT NULL REFERENCES orrindel.notes_files (name)"
             "    ON UPDATE CASCADE ON DELETE CASCADE,"
             "  vdate date CONSTRAINT notes_vdate_range"
             "    CHECK (vdate BETWEEN DATE '0001-01-01' AND DATE '9999-12-31'),"
             "  vnote text NOT NULL DEFAULT ''"
             "    CONSTRAINT notes_vnote_width"
             "    CHECK (octet_length(vnote) <= 1048576 AND strpos(vnote, chr(26)) = 0),"
             "  version bigint NOT NULL DEFAULT 1)",
             "CREATE INDEX notes_file_order ON orrindel.notes (file, id)",
             "CREATE TRIGGER notes_version BEFORE UPDATE ON orrindel.notes"
             " FOR EACH ROW EXECUTE FUNCTION orrindel.next_version()",
         }},
        {2,
         {
             // The phone as the notes-file rule takes it into a notes file's
             // name: leading blanks, tabs, CR and LF and trailing blanks
             // gone, characters no file name holds as "_". Removing a
             // customer asks, through its index, which other customers'
             // phones could lead to the same notes file, instead of reading
             // every customer.
             "CREATE FUNCTION orrindel.notes_phone(phone text) RETURNS text"
             " LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE"
             " RETURN pg_catalog.translate("
             "   pg_catalog.rtrim(pg_catalog.ltrim(phone, E' \\t\\r\\n'), ' '),"
             "   E'/\\\\:*?\"<>|\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x09\\x0a\\x0b\\x0c"
             "\\x0d\\x0e\\x0f\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1a\\x1b\\x1c\\x1d"
             "\\x1e\\x1f\\x7f',"
             "   '_________________________________________')",
             "CREATE INDEX customers_notes_phone ON orrindel.customers"
             " (orrindel.notes_phone(phone1))",
         }},
    };
    return kSteps;
}

void takeSchemaLock(Connection& connection) {
    connection.exec("SELECT pg_catalog.pg_advisory_xact_lock($1)", {kSchemaLock});
}

void requireUtf8(Connection& connection) {
    Result result = connection.exec("SELECT pg_catalog.current_setting('server_encoding')");
    const std::string encoding(result.text(0, 0));
    if (encoding != "UTF8") {
        throw SqlError(table::ErrorCode::Open,
                       "Open error (the database stores its text as " + encoding +
                           "; Orrindel needs a database made with ENCODING 'UTF8')",
                       connection.describe(), "22021");
    }
}

int lastVersion() { return steps().back().version; }

std::string versionWords(int version) { return "schema version " + std::to_string(version); }

}  // namespace

int schemaVersion(Connection& connection) {
    Result exists =
        connection.exec("SELECT pg_catalog.to_regclass('orrindel.schema_version') IS NOT NULL");
    if (!exists.boolean(0, 0)) return 0;
    Result version = connection.exec("SELECT version FROM orrindel.schema_version");
    return version.rows() == 0 ? 0 : static_cast<int>(version.integer(0, 0));
}

SchemaChange init(Connection& connection) {
    static_assert(kSchemaVersion >= 1);
    requireUtf8(connection);
    SchemaChange change;
    change.from = schemaVersion(connection);
    if (change.from == kSchemaVersion) {
        change.to = change.from;
        return change;
    }
    if (change.from == 0) {
        Transaction transaction(connection);
        takeSchemaLock(connection);
        // Another run may have made it while this one waited for the lock.
        // A schema made by hand before (the owner's own), or a version
        // table a run cut short left without its row, is taken as it is.
        std::size_t first = 0;
        if (!connection.exec("SELECT pg_catalog.to_regnamespace('orrindel') IS NULL")
                 .boolean(0, 0)) {
            first = 1;
            if (!connection.exec("SELECT pg_catalog.to_regclass('orrindel.schema_version') IS NULL")
                     .boolean(0, 0)) {
                first = 2;
            }
        }
        for (std::size_t i = first; i < std::size(kBootstrap); ++i) connection.exec(kBootstrap[i]);
        transaction.commit();
    }
    for (const Step& step : steps()) {
        Transaction transaction(connection);
        takeSchemaLock(connection);
        Result row = connection.exec("SELECT version FROM orrindel.schema_version FOR UPDATE");
        const int found = row.rows() == 0 ? 0 : static_cast<int>(row.integer(0, 0));
        if (found > lastVersion()) {
            throw SqlError(table::ErrorCode::Open,
                           "Open error (the database holds " + versionWords(found) +
                               ", made by a newer Orrindel; this one knows " +
                               versionWords(lastVersion()) + ")",
                           connection.describe(), "55000");
        }
        if (found >= step.version) continue;
        for (const char* statement : step.statements) connection.exec(statement);
        connection.exec("UPDATE orrindel.schema_version SET version = $1", {step.version});
        transaction.commit();
    }
    change.to = schemaVersion(connection);
    return change;
}

void requireSchema(Connection& connection) {
    const int version = schemaVersion(connection);
    if (version == kSchemaVersion) {
        requireUtf8(connection);
        return;
    }
    std::string why;
    if (version == 0) {
        why = "the database holds no Orrindel tables; make them with \"orrindel-db server-init\"";
    } else if (version < kSchemaVersion) {
        why = "the database holds " + versionWords(version) + "; bring it to " +
              versionWords(kSchemaVersion) + " with \"orrindel-db server-init\"";
    } else {
        why = "the database holds " + versionWords(version) + ", made by a newer Orrindel; " +
              "this one knows " + versionWords(kSchemaVersion);
    }
    throw SqlError(table::ErrorCode::Open, "Open error (" + why + ")", connection.describe(),
                   "55000");
}

void grantDesk(Connection& connection, const std::string& role) {
    requireSchema(connection);
    Result found = connection.exec("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = $1", {role});
    if (found.rows() == 0) {
        throw SqlError(table::ErrorCode::BadArgument,
                       "Argument error (no role named \"" + role + "\" on the server)",
                       connection.describe(), "42704");
    }
    // GRANT takes no parameter where the role goes: the name is quoted by
    // libpq, after the server said that such a role exists.
    const std::string to = " TO " + connection.quoteIdentifier(role);
    Transaction transaction(connection);
    connection.exec("GRANT USAGE ON SCHEMA orrindel" + to);
    connection.exec(
        "GRANT SELECT, INSERT, UPDATE, DELETE ON orrindel.customers, orrindel.appointments,"
        " orrindel.notes_files, orrindel.notes" +
        to);
    connection.exec("GRANT SELECT, UPDATE ON orrindel.settings" + to);
    connection.exec("GRANT SELECT ON orrindel.schema_version" + to);
    connection.exec("GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA orrindel" + to);
    transaction.commit();
}

}  // namespace server
