#include "work_order_page_fixture.h"

#include "data/workorders/evidence_store.h"
#include "screens/workorders/evidence_editor_page.h"
#include "screens/workorders/work_order_evidence_section.h"
#include "sync/files/file_archive.h"
#include "widgets/evidence_photo_image.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// Each test starts with one order in progress and one worker, m_leader, whose role carries the
// right to create evidence. Tests add their own photos, so the order begins with none from this
// class.
class EvidenceEditorTest : public WorkOrderPageTest
{
protected:
    void SetUp() override
    {
        // The base set-up must come first, since the helpers below write to the data it prepares.
        // After that the order follows the ids: the role is needed for the worker, and the worker
        // and order for the membership.
        WorkOrderPageTest::SetUp();
        m_orderId = makeOrder(QStringLiteral("96001"), QStringLiteral("PODA DE ÁRBOLES"), QStringLiteral("IN_PROGRESS"));
        const QString roleId = makeRole(QStringLiteral("Técnico"), QString(),
                                        {QStringLiteral("MANTENIMIENTO.EVIDENCIAS.CREATE")});
        m_leader = makeWorker(QStringLiteral("961"), roleId, false, QStringLiteral("Luis Líder"));
        addMember(m_orderId, m_leader, true);
    }

    // Encodes a plain image in memory. The default 64 by 48 is deliberately not square, so a
    // quarter turn shows up as swapped width and height.
    static QByteArray png(int width = 64, int height = 48)
    {
        QImage image(width, height, QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels, so without the fill the encoded bytes would
        // vary between calls.
        image.fill(Qt::darkGreen);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // Inserts the row directly, skipping the store, so a test can set up states such as a stamp
    // version of 0 or a path that is only a sync marker. An empty original is written as NULL,
    // meaning no separate original is recorded.
    QString addPhoto(const QString &filePath, int stampVersion, const QString &original = QString(),
                     const QString &phase = QStringLiteral("DURING"))
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO work_order_evidence (id, work_order_id, day_date, phase, file_path, "
                                     "original_file_path, stamp_version, created_at, created_by, captured_at, "
                                     "updated_at, updated_by) VALUES (?, ?, '2026-03-01', ?, ?, ?, ?, ?, ?, "
                                     "'2026-03-01T10:00:00.000Z', ?, ?)"),
                      {id, m_orderId, phase, filePath, original.isEmpty() ? QVariant() : QVariant(original),
                       stampVersion, now, m_leader, now, m_leader});
        return id;
    }

    // Dereferences the lookup unchecked, so it is only valid while the order made in SetUp exists.
    WorkOrder order() { return *store().workOrders().getWorkOrderById(m_orderId); }

    // Reads the photo through the store's own query, so the page gets what the application would
    // read, including the updated_at that the stale save test depends on. An unknown id gives a
    // default evidence, not an empty optional, so openEditor would treat it as an existing photo.
    WorkOrderEvidence photo(const QString &id)
    {
        for (const QVariantMap &map : store().evidence().getWorkOrderEvidence(m_orderId)) {
            if (map.value(QStringLiteral("id")).toString() != id)
                continue;
            // Names and values are collected in one pass over the map, which keeps each value at
            // the same index as its column when the Row is built.
            QStringList columns;
            QVariantList values;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                columns.append(it.key());
                values.append(it.value());
            }
            return WorkOrderEvidence::fromRow(Row(columns, values));
        }
        return {};
    }

    // The editor pushed over an empty page, signed in as the leader.
    EvidenceEditorPage *openEditor(const std::optional<WorkOrderEvidence> &evidence)
    {
        host(new QWidget);
        actAs(userById(m_leader));
        // AFTER is the phase proposed for a new photo. When an evidence is given its own phase
        // wins: addPhoto stores DURING by default, and the first test finds DURING in the editor.
        auto *editor = new EvidenceEditorPage(order(), QStringLiteral("AFTER"), evidence);
        m_stack->push(editor);
        flush();
        return editor;
    }

    // Both flags must be down, as loading and rendering are reported separately. Settled does not
    // mean successful: a page that failed to find its original settles too, so callers also check
    // isReady() or error().
    static bool settled(EvidenceEditorPage *editor)
    {
        return waitUntil([editor] { return !editor->isBusy() && !editor->isRendering(); }, 8000);
    }

    // Bypasses the store to show the stored columns as they are, for checks after a save.
    Row row(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM work_order_evidence WHERE id = ?"), {id});
    }

    QString m_orderId;
    QString m_leader;
};

TEST_F(EvidenceEditorTest, AnUnstampedPhotoIsStampedFromItsOwnFileAndTurnsAreKept)
{
    // The photo has stamp version 0 and no original, so its own file serves as the source. It is
    // already in the archive, which is why no sync attempt is expected on opening.
    const QString file = archiveEvidencePng(png(), QStringLiteral("sin_rotulo"));
    const QString id = addPhoto(file, 0);
    EvidenceEditorPage *editor = openEditor(photo(id));
    EXPECT_EQ(in<QLabel>(editor, QStringLiteral("pageTitle"))->text(), QStringLiteral("EDITAR EVIDENCIA"));
    ASSERT_TRUE(settled(editor));
    ASSERT_TRUE(editor->isReady()) << editor->error().toStdString();
    EXPECT_EQ(editor->originalPath(), archivedFilePath(file));
    EXPECT_EQ(editor->phase(), QStringLiteral("DURING"));
    EXPECT_EQ(in<QComboBox>(editor, QStringLiteral("phaseList"))->currentText(), QStringLiteral("DURANTE"));
    EXPECT_TRUE(in<QPushButton>(editor, QStringLiteral("loadOriginalButton"))->isHidden());
    EXPECT_EQ(m_sync->waitedAttempts, 0);

    // Right four times comes back to the start; left once from 0 gives 3.
    for (int i = 0; i < 4; ++i) {
        click(in<QPushButton>(editor, QStringLiteral("turnRightButton")));
        ASSERT_TRUE(settled(editor));
    }
    EXPECT_EQ(editor->quarterTurns(), 0);
    // Turns are counted to the right modulo 4, so one left from 0 is -1, kept as 3.
    click(in<QPushButton>(editor, QStringLiteral("turnLeftButton")));
    ASSERT_TRUE(settled(editor));
    EXPECT_EQ(editor->quarterTurns(), 3);
    // Three quarter turns make 64 by 48 into 48 by 64. The exact size also shows that the stamp
    // adds no border around the photo.
    const QImage turned = QImage::fromData(editor->rendered(), "PNG");
    EXPECT_EQ(turned.width(), 48);
    EXPECT_EQ(turned.height(), 64);

    in<QPlainTextEdit>(editor, QStringLiteral("notesField"))->setPlainText(QStringLiteral("rama caída"));
    click(in<QPushButton>(editor, QStringLiteral("savePhotoButton")));
    // A successful save closes the page, bringing the stack from 2 back to 1. The editor may be
    // gone from here on, so the remaining checks use the database row.
    ASSERT_TRUE(waitUntil([this] { return m_stack->depth() == 1; }, 8000)) << editor->error().toStdString();
    const Row saved = row(id);
    // The unstamped file becomes the original and the stamped picture gets a new path, so a later
    // edit can stamp again from clean pixels instead of stamping over a stamp.
    EXPECT_EQ(saved.text(QStringLiteral("original_file_path")), file);
    EXPECT_NE(saved.text(QStringLiteral("file_path")), file);
    EXPECT_TRUE(isInsideArchive(saved.text(QStringLiteral("file_path"))));
    EXPECT_EQ(saved.value(QStringLiteral("quarter_turns")).toInt(), 3);
    EXPECT_EQ(saved.value(QStringLiteral("stamp_version")).toInt(), 1);
    // Notes are stored in upper case, accented letters included.
    EXPECT_EQ(saved.text(QStringLiteral("notes")), QStringLiteral("RAMA CAÍDA"));
    EXPECT_EQ(m_sync->attempts, 1);
}

TEST_F(EvidenceEditorTest, ControlsWaitWhileTheStampIsRenderedAndThePhaseChangesIt)
{
    const QString file = archiveEvidencePng(png(1200, 900), QStringLiteral("grande"));
    const QString id = addPhoto(file, 0);
    EvidenceEditorPage *editor = openEditor(photo(id));
    ASSERT_TRUE(settled(editor));
    ASSERT_TRUE(editor->isReady());
    // turn() has to raise the rendering flag before it returns, because the checks below read it
    // at once. They must stay ahead of any waiting call, which could let the render finish and
    // enable the controls again.
    editor->turn(1);
    // The render runs on a worker: nothing can be saved, turned or typed meanwhile.
    EXPECT_TRUE(editor->isRendering());
    for (const QString &name : {QStringLiteral("savePhotoButton"), QStringLiteral("turnLeftButton"),
                                QStringLiteral("turnRightButton")})
        EXPECT_FALSE(in<QPushButton>(editor, name)->isEnabled()) << name.toStdString();
    EXPECT_FALSE(in<QToolButton>(editor, QStringLiteral("savePhotoIcon"))->isEnabled());
    EXPECT_FALSE(in<QComboBox>(editor, QStringLiteral("phaseList"))->isEnabled());
    EXPECT_TRUE(in<QPlainTextEdit>(editor, QStringLiteral("notesField"))->isReadOnly());
    EXPECT_FALSE(in<QLabel>(editor, QStringLiteral("editorStatus"))->isHidden());
    EXPECT_EQ(editor->status(), QStringLiteral("Preparando etiqueta permanente…"));
    // A second turn while rendering is ignored.
    editor->turn(1);
    ASSERT_TRUE(settled(editor));
    // Two calls to turn(1) leave 1, not 2: the ignored turn is dropped, not queued for later.
    EXPECT_EQ(editor->quarterTurns(), 1);
    EXPECT_TRUE(in<QPushButton>(editor, QStringLiteral("savePhotoButton"))->isEnabled());

    // The phase is part of the stamped picture, so changing it must produce different bytes even
    // though the photo and its turns stay the same.
    const QByteArray before = editor->rendered();
    editor->setPhase(QStringLiteral("AFTER"));
    ASSERT_TRUE(settled(editor));
    EXPECT_EQ(editor->phase(), QStringLiteral("AFTER"));
    EXPECT_NE(editor->rendered(), before);
}

TEST_F(EvidenceEditorTest, AnOriginalStillToDownloadAsksTheSyncOnceAndCanBeLoadedLater)
{
    // The stamped file is present, but the original is only a marker for a file still to be
    // fetched. The editor needs the original and does not fall back to the stamped picture.
    const QString stamped = archiveEvidencePng(png(), QStringLiteral("rotulada"));
    const QString marker = formatSyncFileMarker(QStringLiteral("work_order_evidence_original"), QStringLiteral("o1"),
                                                QStringLiteral("original.png"));
    const QString id = addPhoto(stamped, 1, marker);
    EvidenceEditorPage *editor = openEditor(photo(id));
    ASSERT_TRUE(settled(editor));
    // Opening the page asks for one sync by itself. No duringAttempt is set yet, so the marker is
    // still in the row afterwards and the page reports the original as unavailable.
    EXPECT_EQ(m_sync->waitedAttempts, 1);
    EXPECT_EQ(editor->error(), QStringLiteral("La foto original todavía no está disponible. Sincroniza con el servidor "
                                              "y vuelve a intentar."));
    EXPECT_FALSE(editor->isReady());
    EXPECT_FALSE(in<QPushButton>(editor, QStringLiteral("savePhotoButton"))->isEnabled());
    auto *load = in<QPushButton>(editor, QStringLiteral("loadOriginalButton"));
    ASSERT_FALSE(load->isHidden());
    ASSERT_TRUE(load->isEnabled());

    // A file outside the archive counts as not downloaded either.
    const QString outside = writeBytes(QStringLiteral("fuera.png"), png());
    sql().execute(QStringLiteral("UPDATE work_order_evidence SET original_file_path = ? WHERE id = ?"), {outside, id});
    click(load);
    ASSERT_TRUE(settled(editor));
    EXPECT_EQ(m_sync->waitedAttempts, 2);
    EXPECT_FALSE(editor->isReady());

    // The next attempt brings the file.
    const QString original = archiveEvidencePng(png(), QStringLiteral("original"));
    // Runs as part of the sync attempt and swaps the path in the row. The page can only succeed if
    // it reads the row again after the attempt, instead of using the evidence it was opened with.
    m_sync->duringAttempt = [this, id, original] {
        sql().execute(QStringLiteral("UPDATE work_order_evidence SET original_file_path = ? WHERE id = ?"),
                      {original, id});
    };
    click(load);
    ASSERT_TRUE(settled(editor));
    EXPECT_EQ(m_sync->waitedAttempts, 3);
    EXPECT_TRUE(editor->isReady()) << editor->error().toStdString();
    EXPECT_TRUE(editor->error().isEmpty());
    EXPECT_EQ(editor->originalPath(), archivedFilePath(original));
    EXPECT_TRUE(load->isHidden());
}

TEST_F(EvidenceEditorTest, AStaleSaveKeepsThePageOpenWithTheRefusal)
{
    const QString file = archiveEvidencePng(png(), QStringLiteral("foto"));
    const QString id = addPhoto(file, 0);
    EvidenceEditorPage *editor = openEditor(photo(id));
    ASSERT_TRUE(settled(editor));
    ASSERT_TRUE(editor->isReady());
    // Another device changed the photo after the page read it.
    sql().execute(QStringLiteral("UPDATE work_order_evidence SET updated_at = ? WHERE id = ?"),
                  {QStringLiteral("2099-01-01T00:00:00.000Z"), id});
    click(in<QToolButton>(editor, QStringLiteral("savePhotoIcon")));
    ASSERT_TRUE(settled(editor));
    // The refused save leaves the page on the stack and still ready, the row pointing at its old
    // file, and no sync started.
    EXPECT_EQ(m_stack->depth(), 2);
    EXPECT_TRUE(editor->error().startsWith(QStringLiteral("Bad state: "))) << editor->error().toStdString();
    EXPECT_TRUE(editor->error().contains(QStringLiteral("CAMBIÓ")));
    EXPECT_FALSE(editor->saved());
    EXPECT_TRUE(editor->isReady());
    EXPECT_EQ(row(id).text(QStringLiteral("file_path")), file);
    EXPECT_EQ(m_sync->attempts, 0);
}

TEST_F(EvidenceEditorTest, WithoutAnEvidenceOrWithAnUnreadableOriginalNothingCanBeSaved)
{
    EvidenceEditorPage *blank = openEditor(std::nullopt);
    // With no evidence there is nothing to load or render, so the wait is for the message instead
    // of settled().
    ASSERT_TRUE(waitUntil([blank] { return !blank->error().isEmpty(); }));
    EXPECT_EQ(in<QLabel>(blank, QStringLiteral("pageTitle"))->text(), QStringLiteral("NUEVA EVIDENCIA"));
    EXPECT_EQ(blank->error(), QStringLiteral("La captura con cámara y GPS se realiza desde Android. Aquí puedes ver y "
                                             "editar las fotos sincronizadas."));
    EXPECT_EQ(blank->phase(), QStringLiteral("AFTER"));
    EXPECT_FALSE(in<QPushButton>(blank, QStringLiteral("savePhotoButton"))->isEnabled());
    // The button is not created at all on a blank page, unlike the editor of an existing photo,
    // where it exists and is hidden.
    EXPECT_EQ(in<QPushButton>(blank, QStringLiteral("loadOriginalButton")), nullptr);
    // Calls save() directly because the button is disabled: the method itself must also refuse,
    // leaving the page open at depth 2.
    blank->save();
    flush();
    EXPECT_EQ(m_stack->depth(), 2);
    // Drops the first stack with its page before openEditor hosts another. The blank pointer must
    // not be used after this.
    m_stack.reset();
    flush();

    // The file exists in the archive, so finding the original succeeds and the failure comes
    // later, when its bytes cannot be decoded as an image.
    const QString broken = archiveEvidencePng(QByteArray("no es una imagen"), QStringLiteral("rota"));
    const QString id = addPhoto(broken, 0);
    EvidenceEditorPage *editor = openEditor(photo(id));
    ASSERT_TRUE(settled(editor));
    EXPECT_TRUE(editor->error().startsWith(QStringLiteral("No se pudo preparar la imagen: ")))
        << editor->error().toStdString();
    EXPECT_FALSE(editor->isReady());
    EXPECT_FALSE(in<QPushButton>(editor, QStringLiteral("savePhotoButton"))->isEnabled());
}

TEST_F(EvidenceEditorTest, TheSectionAndTheViewerOfferEditingToThoseWithTheRight)
{
    const QString file = archiveEvidencePng(png(), QStringLiteral("foto"));
    const QString id = addPhoto(file, 0);
    struct Case
    {
        bool asLeader;
        bool readOnly;
        bool offered;
    };
    // The leader gets the button on a writable section and loses it on a read-only one. The admin
    // user gets none even when the section is writable.
    for (const Case &c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        auto *holder = new QWidget;
        auto *layout = new QVBoxLayout(holder);
        WorkOrderEvidenceSection::Options options;
        options.readOnly = c.readOnly;
        host(holder);
        actAs(c.asLeader ? userById(m_leader) : admin());
        auto *section = new WorkOrderEvidenceSection(order(), c.asLeader ? userById(m_leader) : admin(), options, holder);
        layout->addWidget(section);
        section->load();
        flush();
        QList<QPushButton *> edits;
        // Hidden buttons are still found by name, so only those that would show within the section
        // are counted.
        for (QPushButton *button : section->findChildren<QPushButton *>(QStringLiteral("editPhotoButton")))
            if (button->isVisibleTo(section))
                edits.append(button);
        EXPECT_EQ(edits.size(), c.offered ? 1 : 0) << c.asLeader << c.readOnly;
        if (c.offered) {
            click(edits.first());
            auto *editor = qobject_cast<EvidenceEditorPage *>(m_stack->top());
            ASSERT_NE(editor, nullptr);
            ASSERT_TRUE(settled(editor));
            click(in<QToolButton>(editor, QStringLiteral("backButton")));
            EXPECT_EQ(m_stack->depth(), 1);
        }
        // Each pass tears down its stack before the next host() call, so the widgets of one case
        // cannot be found in another.
        m_stack.reset();
        flush();
    }

    // The viewer: only with the may-edit flag and the right still held.
    for (const bool mayEdit : {true, false}) {
        host(new QWidget);
        actAs(userById(m_leader));
        auto *viewer = new EvidenceViewerPage(order(), id, mayEdit);
        m_stack->push(viewer);
        flush();
        auto *edit = in<QToolButton>(viewer, QStringLiteral("editPhotoButton"));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->isVisibleTo(viewer), mayEdit);
        if (mayEdit) {
            click(edit);
            ASSERT_NE(qobject_cast<EvidenceEditorPage *>(m_stack->top()), nullptr);
            ASSERT_TRUE(settled(qobject_cast<EvidenceEditorPage *>(m_stack->top())));
        }
        m_stack.reset();
        flush();
    }
}

TEST_F(EvidenceEditorTest, TheSyncButtonsReadAgainOnceTheAttemptEnded)
{
    const QString marker = formatSyncFileMarker(QStringLiteral("work_order_evidence"), QStringLiteral("e1"),
                                                QStringLiteral("foto.png"));
    // The displayed file itself is a marker here, not the original, so the section has nothing to
    // draw and shows a placeholder.
    const QString id = addPhoto(marker, 1);
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    host(holder);
    actAs(admin());
    auto *section = new WorkOrderEvidenceSection(order(), admin(), {}, holder);
    layout->addWidget(section);
    section->load();
    flush();
    auto *image = section->findChild<EvidencePhotoImage *>(QStringLiteral("evidencePhotoImage"));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->isPlaceholder());
    // The attempt brings the file; the section shows it without waiting for its timer.
    const QString file = archiveEvidencePng(png(), QStringLiteral("llegó"));
    // The hook captures by value, and updates updated_at along with the path, as a change arriving
    // from a sync would.
    m_sync->duringAttempt = [this, id, file] {
        sql().execute(QStringLiteral("UPDATE work_order_evidence SET file_path = ?, updated_at = ? WHERE id = ?"),
                      {file, LocalDatabase::now(), id});
    };
    click(section->findChild<QToolButton *>(QStringLiteral("syncPhotosButton")));
    EXPECT_EQ(m_sync->waitedAttempts, 1);
    // The earlier pointer is not trusted after the click, since reading again may have replaced
    // the image widget. The search keeps a visible one and skips any old widget that is hidden.
    image = nullptr;
    for (EvidencePhotoImage *shown : section->findChildren<EvidencePhotoImage *>(QStringLiteral("evidencePhotoImage")))
        if (shown->isVisibleTo(section))
            image = shown;
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->isPlaceholder());
    // The button must be usable again once the attempt has ended.
    EXPECT_TRUE(section->findChild<QToolButton *>(QStringLiteral("syncPhotosButton"))->isEnabled());
}

} // namespace
