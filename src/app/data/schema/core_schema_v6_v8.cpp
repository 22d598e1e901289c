// Release steps V6 and V8 of the start-up chain: parent roles and custom
// permissions, reviews and worker observations; work-order dates and times,
// crew history, support crews, announcements, daily programmes and chat.

#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

// Alters existing tables first, then creates the review and observation tables, then their
// indexes, since an index can only be built on a table that is already there. job_roles and
// permission_catalog must exist before this runs, because it only adds columns to them. CREATE
// TABLE IF NOT EXISTS leaves a table that is already present untouched, so editing a column list
// below changes nothing in a database that has the table; such a change needs an ensureColumn
// call.
void createV6Schema(LocalDatabase &db)
{
    db.ensureColumn(QStringLiteral("job_roles"), QStringLiteral("parent_role_id TEXT"));
    // is_custom carries a default because SQLite refuses to add a NOT NULL column without one.
    // Rows already in the catalogue therefore read 0, while the three other columns read NULL for
    // them.
    for (const char *column : {"branch_id TEXT", "is_custom INTEGER NOT NULL DEFAULT 0",
                               "created_by TEXT", "created_at TEXT"})
        db.ensureColumn(QStringLiteral("permission_catalog"), QString::fromLatin1(column));

    Connection &c = db.db();
    // The unique pair allows one review per reviewed entity, so a later decision has to update
    // that row rather than insert another. entity_id and branch_id have no REFERENCES clause, so
    // the database does not check that what they name exists.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS admin_reviews (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL,
        module_code TEXT NOT NULL,
        entity_type TEXT NOT NULL,
        entity_id TEXT NOT NULL,
        status TEXT NOT NULL DEFAULT 'PENDING',
        latest_comment TEXT,
        reviewed_by TEXT,
        reviewed_at TEXT,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        UNIQUE(entity_type, entity_id)
    );)"));
    // Any number of comments can hang on one review, which must be stored before them. The
    // author's name is kept beside the id, so a comment can be shown without joining users.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS admin_review_comments (
        id TEXT PRIMARY KEY,
        review_id TEXT NOT NULL REFERENCES admin_reviews(id),
        author_user_id TEXT NOT NULL,
        author_name TEXT NOT NULL,
        comment TEXT NOT NULL,
        created_at TEXT NOT NULL
    );)"));
    // Response and attendance columns are nullable, so an observation can be stored as PENDING
    // before anyone answers it.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS worker_observations (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        branch_id TEXT NOT NULL REFERENCES branches(id),
        message TEXT NOT NULL,
        status TEXT NOT NULL DEFAULT 'PENDING',
        response TEXT,
        created_at TEXT NOT NULL,
        attended_at TEXT,
        attended_by TEXT
    );)"));

    // Three statements travel in one string, so exec has to run the whole script and not just its
    // first statement. Column order matters: the branch comes first because the later columns
    // narrow the search best once the branch is fixed.
    c.exec(QStringLiteral(R"(
        CREATE INDEX IF NOT EXISTS idx_admin_reviews_branch ON admin_reviews(branch_id, module_code, status);
        CREATE INDEX IF NOT EXISTS idx_review_comments_review ON admin_review_comments(review_id, created_at);
        CREATE INDEX IF NOT EXISTS idx_worker_observations_branch ON worker_observations(branch_id, status, created_at);
    )"));
}

// Expects work_orders, users, branches and companies from earlier steps. Within this step the
// referenced table is created before the one that points to it, for example daily_programs before
// its entries and absences, and the indexes come last.
void createV8Schema(LocalDatabase &db)
{
    for (const char *column :
         {"start_date TEXT", "end_date TEXT", "start_time TEXT", "end_time TEXT"})
        db.ensureColumn(QStringLiteral("work_orders"), QString::fromLatin1(column));

    Connection &c = db.db();
    // No unique constraint here: the same person may have several rows for one order, one for each
    // period. valid_until is nullable, so a period can be stored before its end is known.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS work_order_member_history (
        id TEXT PRIMARY KEY,
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        crew_type TEXT NOT NULL DEFAULT 'PRIMARY',
        crew_name TEXT NOT NULL DEFAULT 'CUADRILLA PRINCIPAL',
        is_leader INTEGER NOT NULL DEFAULT 0,
        valid_from TEXT NOT NULL,
        valid_until TEXT,
        changed_by TEXT NOT NULL,
        created_at TEXT NOT NULL
    );)"));
    // leader_user_id may be NULL, so a support crew can be stored before it has a leader.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS work_order_support_crews (
        id TEXT PRIMARY KEY,
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        name TEXT NOT NULL,
        leader_user_id TEXT REFERENCES users(id),
        is_active INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL
    );)"));
    // The unique pair also counts rows with is_active = 0. Someone who was removed and returns to
    // the same support crew needs the old row updated; a second insert would fail.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS work_order_support_members (
        id TEXT PRIMARY KEY,
        support_crew_id TEXT NOT NULL REFERENCES work_order_support_crews(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        is_leader INTEGER NOT NULL DEFAULT 0,
        is_active INTEGER NOT NULL DEFAULT 1,
        assigned_at TEXT NOT NULL,
        assigned_by TEXT NOT NULL,
        removed_at TEXT,
        UNIQUE(support_crew_id, user_id)
    );)"));
    // expires_at is mandatory, so every announcement must be given an end when it is stored.
    // deleted_at lets a row be marked as deleted while its read records still point to it.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS announcements (
        id TEXT PRIMARY KEY,
        company_id TEXT NOT NULL REFERENCES companies(id),
        branch_id TEXT NOT NULL REFERENCES branches(id),
        title TEXT NOT NULL,
        body TEXT NOT NULL,
        audience_type TEXT NOT NULL DEFAULT 'BRANCH',
        audience_value TEXT,
        attachment_path TEXT,
        attachment_type TEXT,
        published_at TEXT NOT NULL,
        expires_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        created_by_name TEXT NOT NULL,
        deleted_at TEXT
    );)"));
    // The composite key keeps one read record per person and announcement, so recording a second
    // read with a plain insert fails.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS announcement_reads (
        announcement_id TEXT NOT NULL REFERENCES announcements(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        read_at TEXT NOT NULL,
        PRIMARY KEY (announcement_id, user_id)
    );)"));
    // One programme per branch and date, whatever its status: a DRAFT already occupies the day,
    // and submission and approval fill columns of that same row.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS daily_programs (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        program_date TEXT NOT NULL,
        status TEXT NOT NULL DEFAULT 'DRAFT',
        created_by TEXT NOT NULL,
        created_by_name TEXT NOT NULL,
        created_at TEXT NOT NULL,
        submitted_at TEXT,
        approved_by TEXT,
        approved_by_name TEXT,
        approved_at TEXT,
        UNIQUE(branch_id, program_date)
    );)"));
    // crew_name is part of the unique key, so a person may appear twice on the same order in one
    // programme, but only under different crew names. It is NOT NULL because SQLite treats NULLs
    // as distinct, which would let duplicates through.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS daily_program_entries (
        id TEXT PRIMARY KEY,
        program_id TEXT NOT NULL REFERENCES daily_programs(id),
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        crew_type TEXT NOT NULL DEFAULT 'PRIMARY',
        crew_name TEXT NOT NULL DEFAULT 'CUADRILLA PRINCIPAL',
        created_at TEXT NOT NULL,
        UNIQUE(program_id, work_order_id, user_id, crew_name)
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS daily_program_absences (
        id TEXT PRIMARY KEY,
        program_id TEXT NOT NULL REFERENCES daily_programs(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        reason TEXT NOT NULL,
        notes TEXT,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        UNIQUE(program_id, user_id)
    );)"));
    // private_key is unique but nullable. SQLite lets any number of rows hold NULL there, so
    // threads without a key do not collide, while two threads with the same key do.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS chat_threads (
        id TEXT PRIMARY KEY,
        company_id TEXT NOT NULL REFERENCES companies(id),
        type TEXT NOT NULL,
        title TEXT NOT NULL,
        private_key TEXT,
        work_order_id TEXT REFERENCES work_orders(id),
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        UNIQUE(private_key)
    );)"));
    // One row per person and thread, including people who have left, so a return has to update
    // left_at on the existing row.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS chat_members (
        thread_id TEXT NOT NULL REFERENCES chat_threads(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        joined_at TEXT NOT NULL,
        left_at TEXT,
        can_write INTEGER NOT NULL DEFAULT 1,
        PRIMARY KEY (thread_id, user_id)
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS chat_messages (
        id TEXT PRIMARY KEY,
        thread_id TEXT NOT NULL REFERENCES chat_threads(id),
        sender_user_id TEXT NOT NULL REFERENCES users(id),
        sender_name TEXT NOT NULL,
        body TEXT NOT NULL,
        created_at TEXT NOT NULL,
        deleted_at TEXT
    );)"));

    // Created after all the tables they name. The message index ends in created_at, so one
    // thread's messages can be read in time order without a separate sort.
    c.exec(QStringLiteral(R"(
        CREATE INDEX IF NOT EXISTS idx_announcement_branch ON announcements(branch_id, published_at, expires_at);
        CREATE INDEX IF NOT EXISTS idx_program_branch_date ON daily_programs(branch_id, program_date);
        CREATE INDEX IF NOT EXISTS idx_program_entry_user ON daily_program_entries(user_id);
        CREATE INDEX IF NOT EXISTS idx_chat_message_thread ON chat_messages(thread_id, created_at);
        CREATE INDEX IF NOT EXISTS idx_support_crew_work_order ON work_order_support_crews(work_order_id, is_active);
    )"));
}

} // namespace schema
