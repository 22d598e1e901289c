/*
 * Checks how rows of QVariant cells become chat messages, thread summaries, announcements and
 * program entries. The builder functions give a valid row, a test swaps, adds or removes one or
 * two columns, and the record's fromRow either yields fields to compare or throws TypeError.
 * Display names and titles are expected in upper case, accents included, while message bodies and
 * ids are not checked for case. Time rules are tested by passing an explicit "now" in
 * microseconds, counted from one shared receipt instant, with a few extra checks that use the real
 * clock.
 */
#include "model_rows.h"

#include "base/errors.h"
#include "models/announcement.h"
#include "models/chat_message.h"
#include "models/chat_thread_summary.h"
#include "models/iso_time.h"
#include "models/program_entry.h"

#include <gtest/gtest.h>

namespace {

// Several rows and the time arithmetic share this instant, so changing it moves the receipt,
// publication and expiry values together. It must stay parsable, because receivedMicros
// dereferences the parse result without testing it.
const QString kReceived = QStringLiteral("2025-03-07T10:00:00.000Z");

// Converts the shared instant to the microsecond scale that canBeChangedBy and expiredAt take, so
// a case can state its "now" as an offset from it.
qint64 receivedMicros()
{
    return *parseIsoInstant(kReceived);
}

// Leaves out the delivery status, sync status, recipient count, edit, deletion and attachment type
// columns on purpose. Tests that need the defaults rely on that absence, so adding those columns
// here would change what they prove. The null attachment cells are present but empty, which is a
// different input from a missing column.
Row messageRow()
{
    return makeRow({{QStringLiteral("id"), QStringLiteral("m-1")},
                    {QStringLiteral("thread_id"), QStringLiteral("th-1")},
                    {QStringLiteral("sender_user_id"), QStringLiteral("u-1")},
                    {QStringLiteral("sender_name"), QStringLiteral("lucía")},
                    {QStringLiteral("body"), QStringLiteral("hola")},
                    {QStringLiteral("created_at"), kReceived},
                    {QStringLiteral("received_at"), kReceived},
                    {QStringLiteral("attachment_path"), QVariant()},
                    {QStringLiteral("attachment_size"), QVariant()}});
}

TEST(ChatMessageRecord, ReadsRowWithDefaults)
{
    const ChatMessage message = ChatMessage::fromRow(messageRow());
    EXPECT_EQ(message.senderName, QStringLiteral("LUCÍA"));
    // The row has no column for this value, nor for the sync status and recipient count below, so
    // these three expectations pin the defaults used when a column is absent.
    EXPECT_EQ(message.deliveryStatus, QStringLiteral("SENT"));
    EXPECT_EQ(message.syncStatus, QStringLiteral("CONFIRMED"));
    EXPECT_EQ(message.recipientCount, 0);
    EXPECT_FALSE(message.attachmentSize.has_value());
    EXPECT_EQ(ChatMessage::fromRow(
                  withColumn(messageRow(), QStringLiteral("attachment_size"), integer(2048)))
                  .attachmentSize,
              2048);
    // A missing thread_id is an error and not a default, unlike the status columns above.
    EXPECT_THROW(ChatMessage::fromRow(withoutColumn(messageRow(), QStringLiteral("thread_id"))),
                 TypeError);
    // The base row has no edited_at and still loads, so the column may be absent. Once present it
    // must hold the right type, and an integer is rejected instead of being converted to text.
    EXPECT_THROW(
        ChatMessage::fromRow(withColumn(messageRow(), QStringLiteral("edited_at"), integer(1))),
        TypeError);
}

TEST(ChatMessageRecord, AttachmentTests)
{
    const struct
    {
        QVariant path;
        QVariant type;
        bool hasAttachment;
        // The two answers are independent: hasAttachment follows the path and isImage follows the
        // type. That is why a path of three spaces with type IMAGE expects false for the first and
        // true for the second.
        bool isImage;
    } cases[] = {
        {QVariant(), QVariant(), false, false},
        {QStringLiteral("   "), QStringLiteral("IMAGE"), false, true},
        {QStringLiteral("velq-file://chat/a.jpg"), QStringLiteral("IMAGE"), true, true},
        {QStringLiteral("C:/docs/a.pdf"), QStringLiteral("DOCUMENT"), true, false},
    };
    for (const auto &c : cases) {
        Row row = withColumn(messageRow(), QStringLiteral("attachment_path"), c.path);
        // The base row lacks attachment_type, so this call adds the column, with a null cell in
        // the first case.
        row.set(QStringLiteral("attachment_type"), c.type);
        const ChatMessage message = ChatMessage::fromRow(row);
        EXPECT_EQ(message.hasAttachment(), c.hasAttachment);
        EXPECT_EQ(message.isImage(), c.isImage);
    }
}

TEST(ChatMessageRecord, ChangeWindow)
{
    // One minute in microseconds, so the 15 minute window is 900'000'000. The limit is inclusive:
    // an elapsed time of 900'000'000 is still allowed and 900'000'001 is not.
    const qint64 minute = 60'000'000;
    const struct
    {
        const char *name;
        QVariant receivedAt;
        QVariant deletedForAllAt;
        QString userId;
        // Microseconds added to the shared receipt instant to form "now". The rows with a null or
        // unparsable receipt use 600 minutes, far past the window, to show that without a usable
        // receipt time the window never closes for the sender. The last three rows use 0, so a
        // refusal there must come from the deletion or from the user id and not from elapsed time.
        qint64 elapsed;
        bool allowed;
    } cases[] = {
        {"14:59 after receipt", kReceived, QVariant(), QStringLiteral("u-1"),
         15 * minute - 1'000'000, true},
        {"exactly 15 minutes", kReceived, QVariant(), QStringLiteral("u-1"), 15 * minute, true},
        {"15 minutes and 1 microsecond", kReceived, QVariant(), QStringLiteral("u-1"),
         15 * minute + 1, false},
        {"never received", QVariant(), QVariant(), QStringLiteral("u-1"), 600 * minute, true},
        {"unparsable receipt", QStringLiteral("pronto"), QVariant(), QStringLiteral("u-1"),
         600 * minute, true},
        {"deleted for all", kReceived, kReceived, QStringLiteral("u-1"), 0, false},
        {"not the sender", kReceived, QVariant(), QStringLiteral("u-2"), 0, false},
        {"not the sender, never received", QVariant(), QVariant(), QStringLiteral("u-2"), 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Row row = withColumn(messageRow(), QStringLiteral("received_at"), c.receivedAt);
        row.set(QStringLiteral("deleted_for_all_at"), c.deletedForAllAt);
        EXPECT_EQ(ChatMessage::fromRow(row).canBeChangedBy(c.userId, receivedMicros() + c.elapsed),
                  c.allowed);
    }
    // Against the clock: a message received now can be changed, one from 2020 cannot.
    Row fresh = withColumn(messageRow(), QStringLiteral("received_at"), QVariant());
    // With one argument canBeChangedBy takes the current time itself. This row has a null receipt,
    // so the answer is true whatever the clock says, as in the "never received" case.
    EXPECT_TRUE(ChatMessage::fromRow(fresh).canBeChangedBy(QStringLiteral("u-1")));
    // Holds once the system clock is more than 15 minutes past the shared instant; a machine set
    // to an earlier date would fail here.
    EXPECT_FALSE(ChatMessage::fromRow(messageRow()).canBeChangedBy(QStringLiteral("u-1")));
}

TEST(ChatThreadSummaryRecord, PrivateThreadsShowTheOtherMember)
{
    const Row row = makeRow({{QStringLiteral("id"), QStringLiteral("th-1")},
                             {QStringLiteral("type"), QStringLiteral("PRIVATE")},
                             {QStringLiteral("title"), QStringLiteral("chat privado")},
                             {QStringLiteral("last_message"), QVariant()},
                             {QStringLiteral("last_message_at"), QVariant()}});
    // The optional second argument replaces the stored title for a PRIVATE thread and is
    // upper-cased like it. Without that argument the stored title is used, and a WORK_ORDER thread
    // keeps its own title even when a name is passed.
    EXPECT_EQ(ChatThreadSummary::fromRow(row, QStringLiteral("ramón")).title,
              QStringLiteral("RAMÓN"));
    EXPECT_EQ(ChatThreadSummary::fromRow(row).title, QStringLiteral("CHAT PRIVADO"));
    const Row orderThread = withColumn(row, QStringLiteral("type"), QStringLiteral("WORK_ORDER"));
    EXPECT_EQ(ChatThreadSummary::fromRow(orderThread, QStringLiteral("ramón")).title,
              QStringLiteral("CHAT PRIVADO"));
    EXPECT_TRUE(ChatThreadSummary::fromRow(row).lastMessage.isNull());
    EXPECT_THROW(
        ChatThreadSummary::fromRow(withColumn(row, QStringLiteral("work_order_id"), integer(3))),
        TypeError);
}

// Takes the expiry as a QVariant so that callers can pass a null cell as well as valid or
// unparsable text.
Row announcementRow(const QVariant &expiresAt)
{
    return makeRow({{QStringLiteral("id"), QStringLiteral("an-1")},
                    {QStringLiteral("branch_id"), QStringLiteral("br-1")},
                    {QStringLiteral("title"), QStringLiteral("simulacro")},
                    {QStringLiteral("body"), QStringLiteral("A las 10.")},
                    {QStringLiteral("audience_type"), QStringLiteral("BRANCH")},
                    {QStringLiteral("audience_value"), QVariant()},
                    {QStringLiteral("expires_at"), expiresAt},
                    {QStringLiteral("published_at"), kReceived},
                    {QStringLiteral("created_by_name"), QStringLiteral("ana")},
                    {QStringLiteral("read_count"), integer(3)},
                    {QStringLiteral("is_read"), integer(1)}});
}

TEST(AnnouncementRecord, ReadsRowAndReadFlag)
{
    const Announcement announcement = Announcement::fromRow(announcementRow(kReceived));
    EXPECT_EQ(announcement.title, QStringLiteral("SIMULACRO"));
    EXPECT_EQ(announcement.createdByName, QStringLiteral("ANA"));
    EXPECT_EQ(announcement.readCount, 3);
    EXPECT_TRUE(announcement.isRead);
    // The row says is_read = 1, so this shows that an explicit argument wins over the column. The
    // next check drops the column and expects false as the default.
    EXPECT_FALSE(Announcement::fromRow(announcementRow(kReceived), false).isRead);
    EXPECT_FALSE(
        Announcement::fromRow(withoutColumn(announcementRow(kReceived), QStringLiteral("is_read")))
            .isRead);
    // The count must be an integer cell. A floating point 3.0 is refused although its value is
    // whole, which is stricter than the quantity of a crew type slot.
    EXPECT_THROW(Announcement::fromRow(
                     withColumn(announcementRow(kReceived), QStringLiteral("read_count"), 3.0)),
                 TypeError);
    EXPECT_THROW(Announcement::fromRow(
                     withoutColumn(announcementRow(kReceived), QStringLiteral("published_at"))),
                 TypeError);
    // A null expiry fails to load, while text that is not a date loads and simply never expires,
    // as the Expiry table shows.
    EXPECT_THROW(Announcement::fromRow(announcementRow(QVariant())), TypeError);
}

TEST(AnnouncementRecord, Expiry)
{
    const struct
    {
        QString expiresAt;
        qint64 offset; // now relative to the received instant
        bool expired;
    } cases[] = {
        {kReceived, 1, true},
        {kReceived, 0, false},
        {kReceived, -1, false},
        {QStringLiteral(""), 1, false},
        {QStringLiteral("2025-02-30T00:00:00Z"), 1'000'000'000'000, false},
        {QStringLiteral("mañana"), 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expiresAt.toStdString());
        EXPECT_EQ(Announcement::fromRow(announcementRow(c.expiresAt))
                      .expiredAt(receivedMicros() + c.offset),
                  c.expired);
    }
    // Without an argument expired() compares with the current time, so the dates are chosen far
    // from it: one in March 2025 and one in the year 2999.
    EXPECT_TRUE(Announcement::fromRow(announcementRow(kReceived)).expired());
    EXPECT_FALSE(Announcement::fromRow(announcementRow(QStringLiteral("2999-01-01T00:00:00.000Z")))
                     .expired());
}

// The blank official number and the padded lower-case vehicle code are deliberate, since the label
// and trimming checks depend on them.
Row entryRow()
{
    return makeRow({{QStringLiteral("program_id"), QStringLiteral("p-1")},
                    {QStringLiteral("program_date"), QStringLiteral("2025-03-07")},
                    {QStringLiteral("status"), QStringLiteral("PUBLISHED")},
                    {QStringLiteral("work_order_id"), QStringLiteral("wo-1")},
                    {QStringLiteral("official_number"), QStringLiteral("  ")},
                    {QStringLiteral("internal_code"), QStringLiteral("INT-7")},
                    {QStringLiteral("title"), QStringLiteral("poda")},
                    {QStringLiteral("location"), QVariant()},
                    {QStringLiteral("crew_name"), QStringLiteral("cuadrilla peña")},
                    {QStringLiteral("crew_type"), QStringLiteral("PRIMARY")},
                    {QStringLiteral("user_id"), QStringLiteral("u-1")},
                    {QStringLiteral("worker_name"), QStringLiteral("iván")},
                    {QStringLiteral("vehicle_code"), QStringLiteral(" abc123 ")},
                    {QStringLiteral("is_leader"), integer(1)}});
}

TEST(ProgramEntryRecord, LabelsAndVehicleCode)
{
    const ProgramEntry entry = ProgramEntry::fromRow(entryRow());
    // An official number of two spaces counts as absent, so the label falls back to the internal
    // code with the pending suffix. With "77" in that column the label becomes "OT 77" and the
    // internal code is dropped.
    EXPECT_EQ(entry.workOrderLabel, QStringLiteral("INT-7 · OT PENDIENTE"));
    EXPECT_EQ(entry.title, QStringLiteral("PODA"));
    EXPECT_EQ(entry.crewName, QStringLiteral("CUADRILLA PEÑA"));
    EXPECT_EQ(entry.workerName, QStringLiteral("IVÁN"));
    EXPECT_EQ(entry.vehicleCode, QStringLiteral("ABC123"));
    EXPECT_TRUE(entry.isLeader);
    // After trimming, a blank code becomes a null string and not an empty one, which is why isNull
    // is tested here.
    EXPECT_TRUE(ProgramEntry::fromRow(
                    withColumn(entryRow(), QStringLiteral("vehicle_code"), QStringLiteral("  ")))
                    .vehicleCode.isNull());
    EXPECT_EQ(ProgramEntry::fromRow(
                  withColumn(entryRow(), QStringLiteral("official_number"), QStringLiteral("77")))
                  .workOrderLabel,
              QStringLiteral("OT 77"));
    // Removes one required column at a time from an otherwise valid row, so a TypeError can be
    // traced to that column, whose name is printed if the check fails.
    for (const char *column :
         {"program_id", "program_date", "status", "crew_type", "worker_name"}) {
        SCOPED_TRACE(column);
        EXPECT_THROW(ProgramEntry::fromRow(withoutColumn(entryRow(), QString::fromLatin1(column))),
                     TypeError);
    }
    // vehicle_item_id is absent from the base row, which loads, so the rejection comes from the
    // integer type and not from the column being unexpected.
    EXPECT_THROW(ProgramEntry::fromRow(
                     withColumn(entryRow(), QStringLiteral("vehicle_item_id"), integer(2))),
                 TypeError);
}

} // namespace
