/*
 * Checks that two diverged copies of one inspection record end up equal after exchanging rows, and
 * which side's values survive. Each test makes the record first and copies the database
 * afterwards, so both nodes know it under the same id. Both sides then change it, each store with
 * its own current user, and pass rows to each other through receive. Equality of the full row
 * lists is the main check; single fields are then read from one side only.
 */
#include "hse_fixture.h"

#include "sync/merge/merge_rules.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <memory>

// Two nodes holding the same records: this store and a copy of its file opened
// as a second store, exchanging their vehicle_preoperationals rows the way a
// snapshot carries them.
class HseMergeTest : public HseTest
{
protected:
    std::unique_ptr<LocalDatabase> copyStore()
    {
        const QString path = dataDir() + QStringLiteral("/other.db");
        // VACUUM INTO refuses a target file that already has content, so a leftover copy has to go
        // first.
        QFile::remove(path);
        sql().execute(QStringLiteral("VACUUM INTO ?"), {path});
        // The second store takes over everything from this one's origin except the path. The
        // caller owns it and keeps it open through the returned pointer.
        StoreOrigin origin = store().origin();
        origin.databasePath = path;
        return LocalDatabase::openThreadStore(origin);
    }

    // Sorting by id makes the lists of two nodes comparable with ==. The rows are in the form used
    // for sync, so the comparison covers what travels between nodes.
    static QList<nlohmann::ordered_json> rowsOf(LocalDatabase &db)
    {
        QList<nlohmann::ordered_json> rows;
        for (const Row &row : db.db().query(
                 QStringLiteral("SELECT * FROM vehicle_preoperationals ORDER BY id")))
            rows.append(SnapshotExport::portableSyncRow(QStringLiteral("vehicle_preoperationals"), row));
        return rows;
    }

    // One flag fills both of the last arguments of mergeSyncRow; when true, the rows are taken as
    // the master's copy.
    static void receive(LocalDatabase &db, const QList<nlohmann::ordered_json> &rows,
                        bool canonical = false)
    {
        SnapshotMerge merge(db);
        for (const auto &row : rows)
            merge.mergeSyncRow(QStringLiteral("vehicle_preoperationals"), row, canonical, canonical);
    }

    // signInUser acts on the fixture's store alone, so the second node needs its own way to set
    // who is acting.
    static void setUser(LocalDatabase &db, const QString &userId)
    {
        db.setCurrentUser(db.auth().getActiveUserById(userId));
    }
};

TEST_F(HseMergeTest, AnEditOnOneNodeAndASignatureWithNotesOnTheOtherBothSurvive)
{
    const QString id = closedRecord();
    std::unique_ptr<LocalDatabase> other = copyStore();

    // Here the driver corrects the closed record...
    signInUser(driver);
    hse().updateVehiclePreoperational(id, 110, 160.0, goodChecks(), {},
                                      QStringLiteral("corregido"));
    // ...while HSE signs it and leaves two notes on the other node.
    setUser(*other, hseUser);
    other->hse().signVehiclePreoperationalAsHse(id, signature());
    other->hse().addVehiclePreoperationalHseObservation(id, QStringLiteral("uno"),
                                                        QStringLiteral("LEADER"));
    other->hse().addVehiclePreoperationalHseObservation(id, QStringLiteral("dos"),
                                                        QStringLiteral("WAREHOUSE"));

    // Both sides are read before either receives. Otherwise the second transfer would carry a row
    // that is already merged, and this node's own edit would never meet the other's.
    const auto here = rowsOf(store());
    const auto there = rowsOf(*other);
    receive(store(), there);
    receive(*other, here);

    const auto mergedHere = rowsOf(store());
    EXPECT_EQ(mergedHere, rowsOf(*other));
    // The two nodes are equal by now, so one row stands for both. The driver's notes are stored in
    // capitals, while the HSE messages below keep the case they were typed in.
    const auto &row = mergedHere.first();
    EXPECT_EQ(row["notes"], "CORREGIDO");
    EXPECT_EQ(row["odometer_final"], 160.0);
    EXPECT_EQ(row["hse_signed_by"], hseUser.toStdString());
    // The notes travel as JSON text inside a string field, so they need a second parse.
    const auto notes = nlohmann::ordered_json::parse(row["hse_notes_json"].get<std::string>());
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0]["message"], "uno");
    EXPECT_EQ(notes[1]["message"], "dos");
}

// The stale edit is made after the close, so a merge that just took the newest row would bring
// back the OPEN state.
TEST_F(HseMergeTest, AStaleOpenCopyNeverReopensAClosedOrDeletedRecord)
{
    const QString id = openRecord();
    std::unique_ptr<LocalDatabase> other = copyStore();

    // The other node closes it; here the driver still edits the open copy later.
    setUser(*other, driver);
    other->hse().closeVehiclePreoperational(id, 130, signature(), QString());
    signInUser(driver);
    // With nullopt as the final odometer the edit leaves this copy open.
    hse().updateVehiclePreoperational(id, 105, std::nullopt, goodChecks(), {},
                                      QStringLiteral("más tarde"));

    const auto here = rowsOf(store());
    const auto there = rowsOf(*other);
    receive(store(), there);
    receive(*other, here, true); // even the master's copy does not reopen it
    EXPECT_EQ(record(id).text(QStringLiteral("status")), QStringLiteral("CLOSED"));
    EXPECT_EQ(rowsOf(store()), rowsOf(*other));

    // A deletion wins over a later close.
    other->hse().deleteVehiclePreoperational(id);
    receive(store(), rowsOf(*other));
    // The deleted record stays in the table with deleted_at set, and that mark is what the merge
    // carries over.
    EXPECT_FALSE(record(id).isNull(QStringLiteral("deleted_at")));
    receive(*other, rowsOf(store()));
    EXPECT_EQ(rowsOf(store()), rowsOf(*other));
}

// Two rules apply to the same row: the signature is a single value and the later one wins, while
// the notes are a list and both entries are kept.
TEST_F(HseMergeTest, NotesOfBothCopiesAreUnitedByIdAndAnOlderSignatureDoesNotReplaceANewer)
{
    const QString id = closedRecord();
    std::unique_ptr<LocalDatabase> other = copyStore();
    // This node signs first and the other signs last, so the surviving signature must be the one
    // of hseTech on both sides.
    signInUser(hseUser);
    hse().signVehiclePreoperationalAsHse(id, signature());
    hse().addVehiclePreoperationalHseObservation(id, QStringLiteral("aquí"), QStringLiteral("LEADER"));
    setUser(*other, hseTech);
    other->hse().addVehiclePreoperationalHseObservation(id, QStringLiteral("allá"),
                                                        QStringLiteral("LEADER"));
    other->hse().signVehiclePreoperationalAsHse(id, signature()); // the later signing

    // Here the exchange runs in sequence: the other node gets the row already merged and must
    // accept it without losing its own note or signature.
    receive(store(), rowsOf(*other));
    receive(*other, rowsOf(store()));
    EXPECT_EQ(rowsOf(store()), rowsOf(*other));
    const Row row = record(id);
    EXPECT_EQ(row.text(QStringLiteral("hse_signed_by")), hseTech);
    // The closed record had no HSE notes when it was copied, so one from each node makes 2.
    EXPECT_EQ(nlohmann::ordered_json::parse(row.text(QStringLiteral("hse_notes_json")).toStdString())
                  .size(),
              2u);
    // Receiving the same copy again changes nothing.
    EXPECT_FALSE(syncmerge::mergeVehiclePreoperational(
                     sql(), other->db().queryOne(QStringLiteral("SELECT * FROM "
                                                                "vehicle_preoperationals")),
                     false)
                     .value_or(true));
}
