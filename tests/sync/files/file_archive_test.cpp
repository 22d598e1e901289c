/*
 * Exercises the archive that keeps synced files under the data folder in a "files" directory, with
 * a sub-folder per kind. The tests store bytes through the sync functions, the archiving functions
 * or the fixture's own helpers, then check the returned path, the bytes and often the full list of
 * files on disk, so a stray or half-written file shows up as a failure. They pin down the shared
 * naming rule (cleaned name, entity prefix, bounded length), since storing, normalizing and
 * looking up must arrive at the same name. Markers, the text form that stands for a file by kind,
 * id and name, are checked both ways.
 */
#include "support/test_store.h"

#include "sync/files/file_archive.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Adds path and file helpers to StoreTest, which supplies dataDir(). Several tests compare the
// whole folder listing with an empty or exact list, so they depend on a data folder that holds no
// archive files when the test starts.
class FileArchiveTest : public StoreTest
{
protected:
    QString archive() const { return QDir(dataDir()).filePath(QStringLiteral("files")); }
    // Builds the expected path from a folder name without creating anything. Tests compare it with
    // what the archive functions return, so it must stay independent of syncFolderDirectory().
    QString kindFolder(const QString &folder) const { return QDir(archive()).filePath(folder); }

    // A file that cannot be opened reads as empty, so comparing the result with non-empty bytes
    // also proves that the file exists.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Puts bytes on disk without going through the archive, for files the archive did not store
    // itself. It returns void because ASSERT_TRUE needs that, and a failed assertion leaves this
    // helper only, not the calling test.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Every file under the data folder, relative to it (the database files apart).
    QStringList filesOnDisk() const
    {
        QStringList files;
        // Hidden files are listed too, so a leftover whose name starts with a dot would still be
        // seen. Directories are not listed, which is why a kind folder that was created but holds
        // nothing does not disturb the isEmpty() checks.
        QDirIterator it(dataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString relative = QDir(dataDir()).relativeFilePath(it.next());
            // The prefix test also drops files whose names merely continue the database name, such
            // as side files with a suffix.
            if (!relative.startsWith(QStringLiteral("vekaro.db")))
                files.append(relative);
        }
        // Directory iteration has no fixed order. Sorting lets two listings be compared directly
        // as lists.
        files.sort();
        return files;
    }
    // Resolves symbolic links, so a temporary folder reached through a link compares equal by
    // either route. canonicalFilePath() is empty for a path that does not exist, so the folder
    // must already be there when this is called.
    static QString canonicalParent(const QString &path)
    {
        return QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    }
};

TEST_F(FileArchiveTest, EachKindHasItsFolder)
{
    // The folder is not always the kind plus an "s": the evidence, technical and safety kinds keep
    // their name unchanged. The pairs are spelled out because files already on disk are found by
    // these exact folder names.
    const QList<QPair<QString, QString>> kinds = {
        {QStringLiteral("announcement"), QStringLiteral("announcements")},
        {QStringLiteral("worker_document"), QStringLiteral("worker_documents")},
        {QStringLiteral("work_order"), QStringLiteral("work_orders")},
        {QStringLiteral("work_order_evidence"), QStringLiteral("work_order_evidence")},
        {QStringLiteral("work_order_evidence_original"),
         QStringLiteral("work_order_evidence_originals")},
        {QStringLiteral("warehouse_technical"), QStringLiteral("warehouse_technical")},
        {QStringLiteral("warehouse_safety"), QStringLiteral("warehouse_safety")},
        {QStringLiteral("warehouse_photo"), QStringLiteral("warehouse_photos")},
        {QStringLiteral("warehouse_invoice"), QStringLiteral("warehouse_invoices")},
        {QStringLiteral("warehouse_delivery_evidence"),
         QStringLiteral("warehouse_delivery_evidence")},
        {QStringLiteral("hse_attachment"), QStringLiteral("hse_attachments")},
        {QStringLiteral("chat_attachment"), QStringLiteral("chat_attachments")},
    };
    // A kind added to the archive without a row here changes the count and stops the test, so the
    // table has to grow with the list of kinds.
    ASSERT_EQ(syncFileKinds().size(), kinds.size());
    for (const auto &[kind, folder] : kinds) {
        SCOPED_TRACE(kind.toStdString());
        EXPECT_TRUE(isSyncFileKind(kind));
        EXPECT_EQ(syncFolderForKind(kind), folder);
        // The directory must exist as soon as this returns, before any file is stored in it. The
        // canonical comparison below relies on that.
        const QString directory = syncFolderDirectory(kind);
        EXPECT_TRUE(QFileInfo(directory).isDir());
        EXPECT_EQ(QFileInfo(directory).canonicalFilePath(),
                  QFileInfo(kindFolder(folder)).canonicalFilePath());

        // Id and name are the same for every kind. The copies do not overwrite one another because
        // each kind has a folder of its own.
        const QString stored = storeSyncedFileStream(QStringLiteral("e-1"), kind, 100,
                                                     QStringLiteral("a.pdf"), QByteArray("x"));
        EXPECT_EQ(QFileInfo(stored).fileName(), QStringLiteral("e-1__a.pdf"));
        EXPECT_EQ(canonicalParent(stored), QFileInfo(kindFolder(folder)).canonicalFilePath());
    }
}

// The refused values are a kind in the wrong case, an empty one, one with a path step in it, and
// "warehouse_files", which is a folder that archiveFile() can be given but not a sync kind.
TEST_F(FileArchiveTest, UnknownKindsAreRefused)
{
    for (const QString &kind :
         {QStringLiteral("Chat_attachment"), QStringLiteral(""),
          QStringLiteral("../chat_attachment"), QStringLiteral("warehouse_files")}) {
        SCOPED_TRACE(kind.toStdString());
        EXPECT_FALSE(isSyncFileKind(kind));
        // A try block is used instead of EXPECT_THROW because the message matters too: it must end
        // with the refused kind. FAIL() returns from the test, so the remaining kinds are not
        // tried after an accepted one.
        try {
            syncFolderForKind(kind);
            FAIL() << "accepted";
        } catch (const std::invalid_argument &error) {
            EXPECT_EQ(QString::fromUtf8(error.what()),
                      QStringLiteral("Tipo de archivo de sincronización no soportado: ") + kind);
        }
        EXPECT_THROW(storeSyncedFileStream(QStringLiteral("e"), kind, 10, QStringLiteral("a"),
                                           QByteArray("x")),
                     std::invalid_argument);
        EXPECT_THROW(findStoredSyncFile(QStringLiteral("e"), kind), std::invalid_argument);
    }
    // The kind is checked before anything is written, so even the refused stores leave no file.
    EXPECT_TRUE(filesOnDisk().isEmpty());
}

TEST_F(FileArchiveTest, SafeNames)
{
    // A run of characters outside the allowed set becomes a single underscore: in "Foto 1
    // (copia).JPG" the space and bracket before "copia" give one "_", and in "C:\Windows\x.dll" so
    // do the colon and backslash. Accented letters count as not allowed. An empty name becomes
    // "archivo", and the names "." and ".." get a leading underscore because they would otherwise
    // mean directories.
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("Foto 1 (copia).JPG"), QStringLiteral("Foto_1_copia_.JPG")},
        {QStringLiteral("ÁREA"), QStringLiteral("_REA")},
        {QStringLiteral(""), QStringLiteral("archivo")},
        {QStringLiteral("ok-name_1.tar.gz"), QStringLiteral("ok-name_1.tar.gz")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral(".._.._etc_passwd")},
        {QStringLiteral("..\\..\\win.ini"), QStringLiteral(".._.._win.ini")},
        {QStringLiteral("C:\\Windows\\x.dll"), QStringLiteral("C_Windows_x.dll")},
        {QStringLiteral("a\tb\nc\x01"), QStringLiteral("a_b_c_")},
        {QStringLiteral(".."), QStringLiteral("_..")},
        {QStringLiteral("."), QStringLiteral("_.")},
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(safeFileName(input), expected);
        // Names pass through the cleaning more than once, for example when a stored name is sent
        // on and stored again. If a second pass changed the name, the two copies would no longer
        // match.
        EXPECT_EQ(safeFileName(expected), expected); // stable when applied again
    }
    // The id is cleaned like a file name, here ":" to "_", and then closed with two underscores,
    // which separate it from the name that follows.
    EXPECT_EQ(entityPrefix(QStringLiteral("item-1:2")), QStringLiteral("item-1_2__"));

    // Very long names are cut to a bounded, stable name that keeps the extension.
    const QString longA = QString(5000, QLatin1Char('a')) + QStringLiteral(".pdf");
    // Both names are 5004 characters long and differ only in the last character before ".pdf".
    // Cutting them at 100 characters alone would give the same result, so the shortened name has
    // to depend on the part that was cut away.
    const QString longB = QString(4999, QLatin1Char('a')) + QStringLiteral("b.pdf");
    const QString safeA = safeFileName(longA);
    EXPECT_LE(safeA.size(), 100);
    EXPECT_TRUE(safeA.endsWith(QStringLiteral(".pdf")));
    EXPECT_EQ(safeFileName(longA), safeA);
    // A name that has been cut must not be cut or altered again, even though it is at or near the
    // limit.
    EXPECT_EQ(safeFileName(safeA), safeA);
    EXPECT_NE(safeFileName(longB), safeA);
}

// A name that already starts with its own entity's prefix is kept, so a file sent on under its
// stored name does not gain a second prefix.
TEST_F(FileArchiveTest, StreamNamesCarryTheEntityPrefixOnce)
{
    struct Case
    {
        QString fileName;
        QString stored;
    };
    // In the third row the three accented letters collapse to one underscore, which follows the
    // two of the prefix: "ab-1__" plus "_" gives "ab-1___". An empty name is replaced first and
    // prefixed afterwards.
    const QList<Case> cases = {
        {QStringLiteral("Informe final.pdf"), QStringLiteral("ab-1__Informe_final.pdf")},
        {QStringLiteral("ab-1__x.png"), QStringLiteral("ab-1__x.png")},
        {QStringLiteral("ÁÉÍ"), QStringLiteral("ab-1___")},
        {QStringLiteral(""), QStringLiteral("ab-1__archivo")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileName.toStdString());
        const QString path =
            storeSyncedFileStream(QStringLiteral("ab-1"), QStringLiteral("hse_attachment"), 1024,
                                  c.fileName, QByteArray("contenido"));
        EXPECT_EQ(QFileInfo(path).fileName(), c.stored);
        EXPECT_EQ(read(path), QByteArray("contenido"));
    }
}

TEST_F(FileArchiveTest, SizeLimitIsInclusiveAndARefusalLeavesNothingBehind)
{
    const QString kind = QStringLiteral("chat_attachment");
    // The limit is 204800 bytes, and a file of exactly that size must be accepted.
    const qint64 limit = 200 * 1024; // larger than one read chunk
    const QByteArray exact(int(limit), 'x');

    // Exactly the limit, read from a device in chunks.
    QBuffer device;
    device.setData(exact);
    device.open(QIODevice::ReadOnly);
    const QString stored =
        storeSyncedFileStream(QStringLiteral("m1"), kind, limit, QStringLiteral("a.bin"), device);
    EXPECT_EQ(read(stored), exact);

    // One byte more: refused, the earlier copy stays, no temporary file remains.
    const QStringList before = filesOnDisk();
    // The same 204801 bytes go first through the byte array overload and then through the device
    // overload, because both must apply the limit. They use the id and name of the stored file, so
    // a store that wrote straight to the final path would damage the earlier copy.
    for (int overload = 0; overload < 2; ++overload) {
        SCOPED_TRACE(overload);
        const QByteArray over = QByteArray(int(limit) + 1, 'y');
        try {
            if (overload == 0) {
                storeSyncedFileStream(QStringLiteral("m1"), kind, limit, QStringLiteral("a.bin"),
                                      over);
            } else {
                QBuffer overDevice;
                // The device holds the same bytes as the array. It has to be opened for reading
                // before it is handed over, as with the accepted device above.
                overDevice.setData(over);
                overDevice.open(QIODevice::ReadOnly);
                storeSyncedFileStream(QStringLiteral("m1"), kind, limit, QStringLiteral("a.bin"),
                                      overDevice);
            }
            FAIL() << "accepted a file over the limit";
        } catch (const SyncFileTooLargeException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("EL ARCHIVO SUPERA EL LÍMITE PERMITIDO."));
        }
        EXPECT_EQ(filesOnDisk(), before);
        EXPECT_EQ(read(stored), exact);
    }

    // A new file refused part-way leaves no file at all.
    IncomingSyncFile incoming(QStringLiteral("m2"), kind, 10, QStringLiteral("b.bin"));
    // Six of the ten allowed bytes, so this write succeeds and the temporary file exists when the
    // refusal comes.
    incoming.write(QByteArray(6, 'a'));
    EXPECT_TRUE(QFileInfo::exists(incoming.temporaryPath()));
    // The path is copied while the store is still running, so the check after the refusal does not
    // depend on what the object reports then.
    const QString temporary = incoming.temporaryPath();
    // The limit applies to the running total, not to a single write: 6 + 5 = 11 bytes is over 10,
    // although 5 alone would fit.
    EXPECT_THROW(incoming.write(QByteArray(5, 'b')), SyncFileTooLargeException);
    // The object is still in scope here, so the temporary file must be removed by the refusal
    // itself and not just when the object is destroyed.
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_FALSE(QFileInfo::exists(incoming.finalPath()));
    EXPECT_EQ(filesOnDisk(), before);
}

// A stream with no bytes has its own exception type, apart from the one for size, and like the
// size refusal it leaves neither a final nor a temporary file.
TEST_F(FileArchiveTest, EmptyStreamIsRefused)
{
    try {
        storeSyncedFileStream(QStringLiteral("e1"), QStringLiteral("work_order"), 100,
                              QStringLiteral("ot.pdf"), QByteArray());
        FAIL() << "accepted an empty file";
    } catch (const SyncFileEmptyException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("EL ARCHIVO ESTÁ VACÍO."));
    }
    EXPECT_TRUE(filesOnDisk().isEmpty());
}

TEST_F(FileArchiveTest, AReaderNeverSeesHalfAFile)
{
    const QString kind = QStringLiteral("work_order");
    const QString first = storeSyncedFileStream(QStringLiteral("w1"), kind, 1 << 20,
                                                QStringLiteral("ot.pdf"), QByteArray("version 1"));
    IncomingSyncFile incoming(QStringLiteral("w1"), kind, 1 << 20, QStringLiteral("ot.pdf"));
    // The final path is known before any byte is written, and the same id, kind and name give the
    // same path. The rest of the test needs the second store to replace the first, so it stops
    // here if the paths differ.
    ASSERT_EQ(incoming.finalPath(), first);
    incoming.write(QByteArray("version 2, first half"));
    // Until the rename the final path keeps the complete earlier copy.
    EXPECT_EQ(read(first), QByteArray("version 1"));
    // The temporary file lies beside the final one, so the rename stays within one file system and
    // can swap in the new file without copying it.
    EXPECT_EQ(QFileInfo(incoming.temporaryPath()).absolutePath(), QFileInfo(first).absolutePath());
    // The temporary name also starts with the entity prefix, so a search by prefix alone would
    // match it. The ".incoming_" part is what tells a half file from a stored one.
    EXPECT_TRUE(QFileInfo(incoming.temporaryPath())
                    .fileName()
                    .startsWith(QStringLiteral("w1__ot.pdf.incoming_")));
    // ...and a search for the entity's newest file does not pick the half file.
    EXPECT_EQ(findStoredSyncFile(QStringLiteral("w1"), kind), std::optional<QString>(first));
    incoming.write(QByteArray(", second half"));
    EXPECT_EQ(incoming.finish(), first);
    EXPECT_EQ(read(first), QByteArray("version 2, first half, second half"));
    // Exactly one file is left: the second version has replaced the first, and the temporary name
    // is gone after finish().
    EXPECT_EQ(filesOnDisk(), QStringList({QStringLiteral("files/work_orders/w1__ot.pdf")}));
}

// Either the id or the file name can carry path separators, drive letters, control characters or
// thousands of characters, since both may come from another node. The resulting file must still be
// a direct child of the kind folder and be found again by the same values.
TEST_F(FileArchiveTest, HostileNamesStayInsideTheKindFolder)
{
    struct Case
    {
        QString id;
        QString fileName;
    };
    const QList<Case> cases = {
        {QStringLiteral("../../evil"), QStringLiteral("x.txt")},
        {QStringLiteral("e1"), QStringLiteral("../../../escape.txt")},
        {QStringLiteral("e2"), QStringLiteral("..\\..\\win.txt")},
        {QStringLiteral("e3"), QStringLiteral("/etc/passwd")},
        {QStringLiteral("e4"), QStringLiteral("C:\\Windows\\system32\\x.dll")},
        {QStringLiteral("e5"), QStringLiteral("a\x01\x1f\nb.txt")},
        {QStringLiteral("e6"), QString(5000, QLatin1Char('n')) + QStringLiteral(".txt")},
        {QString(3000, QLatin1Char('i')), QStringLiteral("long-id.txt")},
        {QStringLiteral(".."), QStringLiteral("..")},
        {QStringLiteral("/"), QStringLiteral("/")},
    };
    // syncFolderDirectory() also ensures that the folder exists, without which the canonical path
    // would be empty.
    const QString folder =
        QFileInfo(syncFolderDirectory(QStringLiteral("chat_attachment"))).canonicalFilePath();
    for (const Case &c : cases) {
        // The trace is cut to 40 characters a part because some of these names run to thousands.
        SCOPED_TRACE((c.id.left(40) + QLatin1Char('|') + c.fileName.left(40)).toStdString());
        const QString path = storeSyncedFileStream(c.id, QStringLiteral("chat_attachment"), 1024,
                                                   c.fileName, QByteArray("data"));
        EXPECT_EQ(canonicalParent(path), folder);
        EXPECT_TRUE(isInsideArchive(path));
        // The prefix and the name are each bounded, so together they stay below the 255 units that
        // common file systems allow for one name.
        EXPECT_LE(QFileInfo(path).fileName().size(), 210);
        EXPECT_EQ(read(path), QByteArray("data"));
        // The same names find the same file again.
        EXPECT_EQ(findStoredSyncFile(c.id, QStringLiteral("chat_attachment"), c.fileName),
                  std::optional<QString>(path));
        // Looking up by id alone gives the same file because each id in the table is stored once.
        EXPECT_EQ(findStoredSyncFile(c.id, QStringLiteral("chat_attachment")),
                  std::optional<QString>(path));
    }
    for (const QString &file : filesOnDisk())
        EXPECT_TRUE(file.startsWith(QStringLiteral("files/chat_attachments/")))
            << file.toStdString();
    // One file for each case proves that no two cleaned names fell together and that no temporary
    // file was left.
    EXPECT_EQ(filesOnDisk().size(), cases.size());
}

TEST_F(FileArchiveTest, FindStoredSyncFile)
{
    const QString kind = QStringLiteral("work_order_evidence");
    // A file that was never stored is an ordinary answer, an empty optional, and not an exception
    // as with an unknown kind.
    EXPECT_EQ(findStoredSyncFile(QStringLiteral("p1"), kind), std::nullopt);

    const QString a = storeSyncedFileStream(QStringLiteral("p1"), kind, 100,
                                            QStringLiteral("a.png"), QByteArray("a1"));
    // Storing the same id and name again replaces the content under the same path; it does not add
    // a numbered second file.
    const QString again = storeSyncedFileStream(QStringLiteral("p1"), kind, 100,
                                                QStringLiteral("a.png"), QByteArray("a2"));
    EXPECT_EQ(again, a);
    EXPECT_EQ(read(a), QByteArray("a2"));
    const QString b = storeSyncedFileStream(QStringLiteral("p1"), kind, 100,
                                            QStringLiteral("b.png"), QByteArray("b"));
    QFile(a).setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60),
                         QFileDevice::FileModificationTime);
    // The id "p10" begins with "p1", but "p10__z.png" does not begin with "p1__". The two
    // underscores keep one entity's files from being taken for another's.
    storeSyncedFileStream(QStringLiteral("p10"), kind, 100, QStringLiteral("z.png"),
                          QByteArray("z"));
    // A leftover temporary file of an interrupted store is passed over.
    write(b + QStringLiteral(".incoming_1234567890"), QByteArray("half"));
    QFile(b + QStringLiteral(".incoming_1234567890"))
        .setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                     QFileDevice::FileModificationTime);

    EXPECT_EQ(findStoredSyncFile(QStringLiteral("p1"), kind), std::optional<QString>(b));
    EXPECT_EQ(findStoredSyncFile(QStringLiteral("p1"), kind, QStringLiteral("a.png")),
              std::optional<QString>(a));
    // The name may be given with or without the prefix. Here "p1__a.png" already has it and is not
    // prefixed again.
    EXPECT_EQ(findStoredSyncFile(QStringLiteral("p1"), kind, QStringLiteral("p1__a.png")),
              std::optional<QString>(a));
    EXPECT_EQ(findStoredSyncFile(QStringLiteral("p1"), kind, QStringLiteral("missing.png")),
              std::nullopt);
    // A name with a directory step is not reduced to its last part. It finds nothing, although
    // "p1__a.png" does exist in the folder.
    EXPECT_EQ(findStoredSyncFile(QStringLiteral("p1"), kind, QStringLiteral("../p1__a.png")),
              std::nullopt);
    EXPECT_EQ(findStoredSyncFile(QStringLiteral("p2"), kind), std::nullopt);
}

// A file this node made itself keeps the name it was given, which need not
// begin with its entity's mark (an original kept under the id it was stored
// with before its row gave it another). The marker made from its row names it
// by that name, and a peer's copy of it by the same name with the entity's
// mark in front: both find it, and the entity's own copy wins when both exist.
TEST_F(FileArchiveTest, AFileMadeHereIsFoundByTheNameItsMarkerCarries)
{
    const QString kind = QStringLiteral("work_order_evidence_original");
    // The original is stored under the id "x7", while the lookups below ask for "y9", the id its
    // row has now.
    const QString made = storeSyncedFileStream(QStringLiteral("x7"), kind, 100,
                                               QStringLiteral("original.jpg"), QByteArray("mine"));
    ASSERT_EQ(QFileInfo(made).fileName(), QStringLiteral("x7__original.jpg"));
    // Written directly into the kind folder, because a store would put an entity prefix in front
    // of the name.
    const QString plain = QDir(syncFolderDirectory(kind)).filePath(QStringLiteral("foto.jpg"));
    write(plain, QByteArray("plain"));

    struct Case
    {
        QString expected;
        std::optional<QString> found;
    };
    // All rows are looked up for "y9". "y9__foto.jpg" has no file of its own, so the prefix is
    // taken off and "foto.jpg" is found. "original.jpg" finds nothing: the match is on the whole
    // name, and a file marked for "x7" is not found by the part behind its mark.
    const QList<Case> cases = {
        {QStringLiteral("x7__original.jpg"), made},
        {QStringLiteral("y9__x7__original.jpg"), made},
        {QStringLiteral("foto.jpg"), plain},
        {QStringLiteral("y9__foto.jpg"), plain},
        {QStringLiteral("original.jpg"), std::nullopt},
        {QStringLiteral("y9__original.jpg"), std::nullopt},
        {QStringLiteral("../x7__original.jpg"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(findStoredSyncFile(QStringLiteral("y9"), kind, c.expected), c.found);
    }
    // Without a name only the entity's own copies count.
    EXPECT_EQ(findStoredSyncFile(QStringLiteral("y9"), kind), std::nullopt);
    // A half-written file under the plain name is never taken.
    write(plain + QStringLiteral(".incoming_1234567890"), QByteArray("half"));
    EXPECT_EQ(findStoredSyncFile(QStringLiteral("y9"), kind,
                                 QStringLiteral("foto.jpg.incoming_1234567890")),
              std::nullopt);

    // The entity's copy, once stored, is the one found.
    const QString copy = storeSyncedFileStream(QStringLiteral("y9"), kind, 100,
                                               QStringLiteral("x7__original.jpg"),
                                               QByteArray("copy"));
    // The name starts with "x7__", which is not the prefix of "y9", so the new prefix goes in
    // front and the old one stays as part of the name.
    EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("y9__x7__original.jpg"));
    // Both "x7__original.jpg" and "y9__x7__original.jpg" now fit the request. The prefixed name
    // has to be tried first, or the entity would keep getting the older file.
    EXPECT_EQ(findStoredSyncFile(QStringLiteral("y9"), kind, QStringLiteral("x7__original.jpg")),
              std::optional<QString>(copy));
    EXPECT_EQ(read(made), QByteArray("mine"));
}

// A marker is the scheme, the kind, the id and the file name, separated by slashes. Id and name
// are percent-encoded, so formatting and parsing must give back exactly the values put in.
TEST_F(FileArchiveTest, MarkersFormatAndParse)
{
    struct Case
    {
        QString kind;
        QString id;
        QString fileName;
        QString marker;
    };
    // A slash inside the id becomes %2F, so it cannot be taken for a separator, and a percent sign
    // becomes %25. Other characters are encoded as UTF-8 bytes, as in %C3%81 for "Á". The
    // characters !~*'() stay as they are. An empty id is allowed and shows as two slashes in a
    // row.
    const QList<Case> cases = {
        {QStringLiteral("chat_attachment"), QStringLiteral("abc"),
         QStringLiteral("Informe final.pdf"),
         QStringLiteral("velq-file://chat_attachment/abc/Informe%20final.pdf")},
        {QStringLiteral("warehouse_photo"), QStringLiteral("item 1:0"), QStringLiteral("foto.jpg"),
         QStringLiteral("velq-file://warehouse_photo/item%201%3A0/foto.jpg")},
        {QStringLiteral("work_order"), QStringLiteral("a/b"), QStringLiteral("ÁREA 100%.pdf"),
         QStringLiteral("velq-file://work_order/a%2Fb/%C3%81REA%20100%25.pdf")},
        {QStringLiteral("hse_attachment"), QStringLiteral(""), QStringLiteral("x!~*'().txt"),
         QStringLiteral("velq-file://hse_attachment//x!~*'().txt")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marker.toStdString());
        EXPECT_EQ(formatSyncFileMarker(c.kind, c.id, c.fileName), c.marker);
        EXPECT_TRUE(isSyncFileMarker(c.marker));
        const std::optional<SyncFileMarker> parsed = parseSyncFileMarker(c.marker);
        // An assertion that stops the test, because the lines below dereference the optional.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->kind, c.kind);
        EXPECT_EQ(parsed->id, c.id);
        EXPECT_EQ(parsed->fileName, c.fileName);
        EXPECT_EQ(fileNameFromSyncMarker(c.marker), c.fileName);
    }
}

TEST_F(FileArchiveTest, BadMarkersAreRefused)
{
    // The scheme is case-sensitive, the kind must be known, and there must be exactly three parts
    // with a name that is not empty. A percent sign needs two hex digits after it, so both "%zz"
    // and a "%2" cut off by a slash spoil the whole marker.
    const QStringList bad = {
        QString(),
        QStringLiteral(""),
        QStringLiteral("VELQ-FILE://chat_attachment/a/b.pdf"),
        QStringLiteral("velq-file://unknown_kind/a/b.pdf"),
        QStringLiteral("velq-file://chat_attachment"),
        QStringLiteral("velq-file://chat_attachment/a"),
        QStringLiteral("velq-file://chat_attachment/a/"),
        QStringLiteral("velq-file://chat_attachment/a/b/c.pdf"),
        QStringLiteral("velq-file://chat_attachment/a/%zz.pdf"),
        QStringLiteral("velq-file://chat_attachment/a%2/b.pdf"),
        QStringLiteral("C:\\files\\b.pdf"),
    };
    for (const QString &marker : bad) {
        SCOPED_TRACE(marker.toStdString());
        EXPECT_FALSE(parseSyncFileMarker(marker).has_value());
    }
    EXPECT_FALSE(isSyncFileMarker(QString()));
    EXPECT_FALSE(isSyncFileMarker(QStringLiteral("VELQ-FILE://x")));

    // A value with the marker scheme that does not parse gives the fallback "archivo". Anything
    // else is treated as a path and gives the part after its last slash or backslash, whatever the
    // platform, since a row may have been written on another system. An empty value stays empty.
    const QList<QPair<QString, QString>> names = {
        {QStringLiteral("velq-file://chat_attachment/abc/Informe%20final.pdf"),
         QStringLiteral("Informe final.pdf")},
        {QStringLiteral("velq-file://chat_attachment"), QStringLiteral("archivo")},
        {QStringLiteral("velq-file://chat_attachment/a/%zz"), QStringLiteral("archivo")},
        {QStringLiteral("C:\\a\\b.png"), QStringLiteral("b.png")},
        {QStringLiteral("/home/u/c.pdf"), QStringLiteral("c.pdf")},
        {QStringLiteral(""), QStringLiteral("")},
    };
    for (const auto &[value, name] : names) {
        SCOPED_TRACE(value.toStdString());
        EXPECT_EQ(fileNameFromSyncMarker(value), name);
    }
}

TEST_F(FileArchiveTest, NormalizeLocalSyncFile)
{
    const QString kind = QStringLiteral("worker_document");
    const QString folder = syncFolderDirectory(kind);

    // Already in its kind folder under the prefix: unchanged.
    const QString inPlace = QDir(folder).filePath(QStringLiteral("d1__cedula.pdf"));
    write(inPlace, QByteArray("pdf"));
    // A file that is in the right folder but lacks the prefix would not qualify. Returning the
    // same path here avoids making a second copy each time a row is processed.
    EXPECT_EQ(normalizeLocalSyncFile(inPlace, QStringLiteral("d1"), kind), inPlace);

    // Elsewhere in the archive: copied in under the prefix; the source stays.
    const QString elsewhere = QDir(archive()).filePath(QStringLiteral("workers/u1/Cédula 1.pdf"));
    write(elsewhere, QByteArray("cedula"));
    const QString moved = normalizeLocalSyncFile(elsewhere, QStringLiteral("d2"), kind);
    // The cleaning applies to the original name before the prefix is added: "Cédula 1.pdf" becomes
    // "C_dula_1.pdf".
    EXPECT_EQ(QFileInfo(moved).fileName(), QStringLiteral("d2__C_dula_1.pdf"));
    EXPECT_EQ(canonicalParent(moved), QFileInfo(folder).canonicalFilePath());
    EXPECT_EQ(read(moved), QByteArray("cedula"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere));

    // A same-length copy already in place is not copied again.
    write(moved, QByteArray("CEDULA"));
    // "CEDULA" and "cedula" are both six bytes long, so the copy counts as present. The upper-case
    // bytes surviving shows that the length is compared and not the content.
    EXPECT_EQ(normalizeLocalSyncFile(elsewhere, QStringLiteral("d2"), kind), moved);
    EXPECT_EQ(read(moved), QByteArray("CEDULA"));

    // Markers and missing files come back unchanged.
    const QString marker = QStringLiteral("velq-file://worker_document/d3/x.pdf");
    EXPECT_EQ(normalizeLocalSyncFile(marker, QStringLiteral("d3"), kind), marker);
    const QString missing = QDir(archive()).filePath(QStringLiteral("nothing.pdf"));
    EXPECT_EQ(normalizeLocalSyncFile(missing, QStringLiteral("d3"), kind), missing);

    // A path outside the archive (a row can name any file) is never read or copied.
    QTemporaryDir outsideDir;
    const QString outside = QDir(outsideDir.path()).filePath(QStringLiteral("secret.txt"));
    write(outside, QByteArray("secret"));
    // Taken just before the call, after the earlier copies were made, so a file added for "d4"
    // would be the only difference.
    const QStringList before = filesOnDisk();
    EXPECT_EQ(normalizeLocalSyncFile(outside, QStringLiteral("d4"), kind), outside);
    EXPECT_EQ(filesOnDisk(), before);
}

// A stamped photo's name with its asset id in front is too long to keep whole:
// the copy made before an upload takes the very name the master stores the
// upload under (and a download of the master's copy keeps), so every node
// names the file, and so its row's marker, alike. Short names are unchanged.
TEST_F(FileArchiveTest, AFileNormalizedForUploadHasTheNameItsUploadIsStoredUnder)
{
    const QString kind = QStringLiteral("work_order_evidence");
    const QString asset = QStringLiteral("92c1d352-0fa1-4fbd-a1bc-6d3c7951fd05");
    const QString longName =
        QStringLiteral("9d0ebda8-a91d-4b05-99c3-93a7ef8c286c_before_1797410628407770.png");
    // The id has 36 characters and its prefix 38. The photo name has 64, so together they make
    // 102, just over the limit of 100. Without this check a shorter sample name would quietly stop
    // testing the cut.
    ASSERT_GT((entityPrefix(asset) + longName).size(), 100);
    // The second name gives 38 + 21 = 59 characters and covers the case where nothing is cut.
    for (const QString &name : {longName, QStringLiteral("9d0ebda8_before_1.png")}) {
        SCOPED_TRACE(name.toStdString());
        // The file already lies in the right kind folder but without the prefix, so normalizing
        // has to make a prefixed copy beside it.
        const QString made = QDir(syncFolderDirectory(kind)).filePath(name);
        // The name is part of the content, so the files of the two rounds cannot be mistaken for
        // each other.
        write(made, QByteArray("png ") + name.toUtf8());
        const QString normalized = normalizeLocalSyncFile(made, asset, kind);
        const QString uploadName = QFileInfo(normalized).fileName();
        EXPECT_TRUE(uploadName.startsWith(entityPrefix(asset)));
        EXPECT_LE(uploadName.size(), 100);
        EXPECT_EQ(read(normalized), read(made));
        // Normalizing again leaves it where it is.
        EXPECT_EQ(normalizeLocalSyncFile(normalized, asset, kind), normalized);
        // The master's store of the upload, under the name it was sent with.
        EXPECT_EQ(storeSyncedFileStream(asset, kind, 1000, uploadName, read(made)), normalized);
        // A lookup by the marker made from the row on either side finds it.
        EXPECT_EQ(findStoredSyncFile(asset, kind, name), std::optional<QString>(normalized));
        // The upload name already has the prefix and its final length, so the lookup has to use it
        // as it is. The line above starts from the original name, which also still exists
        // unprefixed in the folder, and must still reach the normalized copy.
        EXPECT_EQ(findStoredSyncFile(asset, kind, uploadName), std::optional<QString>(normalized));
    }
}

TEST_F(FileArchiveTest, ArchivingPickedFiles)
{
    QTemporaryDir picked;
    const QString docx = QDir(picked.path()).filePath(QStringLiteral("Acta.Final.DOCX"));
    const QString pdf = QDir(picked.path()).filePath(QStringLiteral("INFORME.PDF"));
    write(docx, QByteArray("docx"));
    write(pdf, QByteArray("%PDF-1.4"));
    // Splits an archived name into base, 13-digit stamp and extension. The stamp is matched by
    // shape and not by value, since it changes from call to call.
    const QRegularExpression stamp(QStringLiteral("^(.*)_(\\d{13})(\\..*)?$"));

    // Only the last dot starts the extension, so "Acta.Final" keeps its inner dot as the base, and
    // the extension is put in lower case.
    const QString copy = archiveFile(docx, QStringLiteral("warehouse_files"));
    auto match = stamp.match(QFileInfo(copy).fileName());
    ASSERT_TRUE(match.hasMatch()) << copy.toStdString();
    EXPECT_EQ(match.captured(1), QStringLiteral("Acta.Final"));
    EXPECT_EQ(match.captured(3), QStringLiteral(".docx"));
    EXPECT_EQ(canonicalParent(copy),
              QFileInfo(kindFolder(QStringLiteral("warehouse_files"))).canonicalFilePath());
    EXPECT_EQ(read(copy), QByteArray("docx"));

    // The preferred name replaces the base and is cleaned like any other. The extension still
    // comes from the picked file, so the copy keeps its type.
    const QString preferred =
        archiveFile(docx, QStringLiteral("warehouse_files"), QStringLiteral("Ficha técnica"));
    EXPECT_TRUE(QFileInfo(preferred).fileName().startsWith(QStringLiteral("Ficha_t_cnica_")));
    EXPECT_TRUE(preferred.endsWith(QStringLiteral(".docx")));
    EXPECT_NE(preferred, copy);

    // The source ends in ".PDF", so the check on the extension must ignore case.
    const QString report = archivePdf(pdf, QStringLiteral("work_orders"));
    match = stamp.match(QFileInfo(report).fileName());
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(match.captured(1), QStringLiteral("INFORME"));
    EXPECT_EQ(match.captured(3), QStringLiteral(".pdf"));
    const QString named = archivePdf(pdf, QStringLiteral("work_orders"), QStringLiteral("ot_123"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ot_123_\\d{13}\\.pdf$"))
                    .match(QFileInfo(named).fileName())
                    .hasMatch());

    // A sub-folder made of a row's values stays inside the archive.
    const QString worker = archivePdf(pdf, QStringLiteral("workers/../../../outside"));
    // Taken literally, the sub-folder would climb from "workers" through the archive and the data
    // folder to a place above both.
    EXPECT_TRUE(isInsideArchive(worker));
    EXPECT_TRUE(
        QFileInfo(worker).absolutePath().startsWith(QFileInfo(archive()).absoluteFilePath()));

    // Refusals.
    EXPECT_THROW(archivePdf(docx, QStringLiteral("work_orders")), std::invalid_argument);
    // An unreadable pick is reported as a RuleError with text for the user, whereas the wrong
    // extension above is a std::invalid_argument.
    try {
        archivePdf(QDir(picked.path()).filePath(QStringLiteral("nada.pdf")), QStringLiteral("x"));
        FAIL();
    } catch (const RuleError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("No se pudo acceder al PDF seleccionado."));
    }
    try {
        archiveFile(QDir(picked.path()).filePath(QStringLiteral("nada.txt")), QStringLiteral("x"));
        FAIL();
    } catch (const RuleError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("No se pudo acceder al archivo seleccionado."));
    }
}

// Bytes are accepted as a PDF only when both the source name and the content fit: the name must
// end in .pdf in either case, and the content must begin with "%PDF-".
TEST_F(FileArchiveTest, ArchivingBytes)
{
    // Four bytes, one short of the "%PDF-" signature. The missing dash is enough for a refusal,
    // while the five bytes alone are accepted further down.
    try {
        archivePdfBytes(QByteArray("%PDF"), QStringLiteral("ot.pdf"), QStringLiteral("ot_1"));
        FAIL();
    } catch (const RuleError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("El archivo seleccionado no es un PDF válido."));
    }
    // Here the content passes and the name does not, which gives std::invalid_argument. The next
    // check turns this around and gives a RuleError.
    EXPECT_THROW(
        archivePdfBytes(QByteArray("%PDF-"), QStringLiteral("ot.txt"), QStringLiteral("x")),
        std::invalid_argument);
    EXPECT_THROW(
        archivePdfBytes(QByteArray("hello"), QStringLiteral("ot.pdf"), QStringLiteral("x")),
        RuleError);
    // The third argument supplies the base of the stored name, and the folder is fixed to
    // "work_orders" without being passed in.
    const QString pdf =
        archivePdfBytes(QByteArray("%PDF-"), QStringLiteral("OT.PDF"), QStringLiteral("ot 77"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ot_77_\\d{13}\\.pdf$"))
                    .match(QFileInfo(pdf).fileName())
                    .hasMatch());
    EXPECT_EQ(canonicalParent(pdf),
              QFileInfo(kindFolder(QStringLiteral("work_orders"))).canonicalFilePath());
    EXPECT_EQ(read(pdf), QByteArray("%PDF-"));

    // The bytes are stored as given, with no check for a PNG signature. The stamp has 16 digits
    // here, against 13 for the other archived files.
    const QString png = archiveEvidencePng(QByteArray("png-bytes"), QStringLiteral("antes ot 5"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^antes_ot_5_\\d{16}\\.png$"))
                    .match(QFileInfo(png).fileName())
                    .hasMatch());
    EXPECT_EQ(canonicalParent(png),
              QFileInfo(kindFolder(QStringLiteral("work_order_evidence"))).canonicalFilePath());
    EXPECT_EQ(read(png), QByteArray("png-bytes"));
    for (const QString &file : filesOnDisk())
        EXPECT_FALSE(file.contains(QStringLiteral(".incoming_"))) << file.toStdString();
}

TEST_F(FileArchiveTest, DownloadFileNames)
{
    // A blank suggestion falls back to the path. Only the last part after a slash or backslash is
    // used, and characters that Windows forbids in file names become underscores, but spaces
    // inside the name stay, unlike in safeFileName(). Dots and spaces at the end are dropped:
    // "informe: final. " gives "informe_ final", and "..." has nothing left and becomes "archivo".
    const QList<std::tuple<QString, QString, QString>> cases = {
        {QStringLiteral("  "), QStringLiteral("C:\\x\\informe: final. "),
         QStringLiteral("informe_ final")},
        {QString(), QStringLiteral("/a/b/foto.png"), QStringLiteral("foto.png")},
        {QStringLiteral("a<b>c|d?e*f\"g.txt"), QStringLiteral("x"),
         QStringLiteral("a_b_c_d_e_f_g.txt")},
        {QStringLiteral("dir/sub\\name.pdf"), QStringLiteral("x"), QStringLiteral("name.pdf")},
        {QStringLiteral("tab\there.txt"), QStringLiteral("x"), QStringLiteral("tab_here.txt")},
        {QStringLiteral("..."), QStringLiteral("x"), QStringLiteral("archivo")},
    };
    for (const auto &[suggested, path, expected] : cases) {
        SCOPED_TRACE(suggested.toStdString());
        EXPECT_EQ(downloadFileName(suggested, path), expected);
    }
}

TEST_F(FileArchiveTest, SavingAChatAttachmentCopy)
{
    const QString stored =
        storeSyncedFileStream(QStringLiteral("m1"), QStringLiteral("chat_attachment"), 1024,
                              QStringLiteral("foto.jpg"), QByteArray("jpg"));
    QTemporaryDir target;
    const QString chosen = QDir(target.path()).filePath(QStringLiteral("copia.jpg"));
    QString askedTitle;
    QString askedName;
    // Stands in for the save dialog: it records the title and proposed name it was given and
    // answers with a fixed target path.
    auto choose = [&](const QString &title, const QString &name) {
        askedTitle = title;
        askedName = name;
        return chosen;
    };
    EXPECT_TRUE(saveChatAttachmentCopy(stored, QStringLiteral("Foto: obra.jpg"), choose));
    EXPECT_EQ(askedTitle, QStringLiteral("GUARDAR ARCHIVO DEL CHAT"));
    EXPECT_EQ(askedName, QStringLiteral("Foto_ obra.jpg"));
    EXPECT_EQ(read(chosen), QByteArray("jpg"));

    // An empty path from the chooser means that the user cancelled. That is reported as false and
    // not as an error.
    EXPECT_FALSE(saveChatAttachmentCopy(
        stored, QString(), [](const QString &, const QString &) { return QString(); }));

    const QString notSynced = QStringLiteral(
        "EL ARCHIVO AÚN NO SE HA SINCRONIZADO. CONÉCTATE AL SERVIDOR Y VUELVE A INTENTAR.");
    QTemporaryDir outsideDir;
    const QString outside = QDir(outsideDir.path()).filePath(QStringLiteral("x.jpg"));
    write(outside, QByteArray("x"));
    // A marker still waiting for its download, a missing file inside the archive and an existing
    // file outside it all give the same message. The last one shows that being readable is not
    // enough: the source must lie inside the archive.
    for (const QString &path : {QStringLiteral("velq-file://chat_attachment/m1/foto.jpg"),
                                QDir(archive()).filePath(QStringLiteral("missing.jpg")), outside}) {
        SCOPED_TRACE(path.toStdString());
        try {
            saveChatAttachmentCopy(path, QString(), choose);
            FAIL();
        } catch (const RuleError &error) {
            EXPECT_EQ(error.message(), notSynced);
        }
    }
}

} // namespace
