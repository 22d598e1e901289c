/*
 * Exercises a work order's evidence photo section and its zooming viewer against the fixture's
 * local database. A test writes photo rows straight into work_order_evidence, opens the section as
 * the administrator and then looks at the widgets it built. The order and leader made in SetUp()
 * are shared by the helpers, so the rows belong to the order that open() shows. Rows must exist
 * before open(), because that helper loads the section; a later change needs another load() or
 * refresh() to be seen. Removal is checked through the row's deleted_at and updated_at as well as
 * on screen.
 */
#include "work_order_page_fixture.h"

#include "screens/workorders/work_order_evidence_section.h"
#include "sync/files/file_archive.h"
#include "widgets/evidence_photo_image.h"

#include <QBuffer>
#include <QImage>
#include <QVBoxLayout>

namespace {

class EvidenceSectionTest : public WorkOrderPageTest
{
protected:
    // The base SetUp() has to run first, since the order, role and worker below are written with
    // its helpers. The leader's role carries the evidence permission, which the removal test
    // relies on when it acts as that worker.
    void SetUp() override
    {
        WorkOrderPageTest::SetUp();
        m_orderId = makeOrder(QStringLiteral("95001"), QStringLiteral("PODA DE ÁRBOLES"), QStringLiteral("IN_PROGRESS"));
        const QString roleId = makeRole(QStringLiteral("Técnico"), QString(),
                                        {QStringLiteral("MANTENIMIENTO.EVIDENCIAS.CREATE")});
        m_leader = makeWorker(QStringLiteral("951"), roleId, false, QStringLiteral("Luis Líder"));
    }

    // Encodes a real 64 by 48 picture in memory, so the image loader has something it can decode.
    // The buffer writes into bytes, which must therefore outlive it.
    static QByteArray png()
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // Writes the row directly, so filePath can be an archived file or a sync marker, without
    // passing through the code that takes photos. The capture time is built from the day:
    // 2026-03-01 becomes 2026-03-01T10:00:00.000Z. Both created_at and updated_at get the same
    // instant, and the leader is recorded as the author. Returns the new row's id for later
    // updates.
    QString addPhoto(const QString &phase, const QString &filePath, const QString &day = QStringLiteral("2026-03-01"))
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO work_order_evidence (id, work_order_id, day_date, phase, file_path, "
                                     "created_at, created_by, captured_at, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                      {id, m_orderId, day, phase, filePath, now, m_leader, day + QStringLiteral("T10:00:00.000Z"), now,
                       m_leader});
        return id;
    }

    // Builds a new section inside a holder widget, whose stretch takes the spare height below it.
    // The order is dereferenced without a check, so m_orderId must name an existing one. The
    // acting user is set to the administrator before load(), and any earlier actAs() is undone by
    // this call.
    WorkOrderEvidenceSection *open(const WorkOrderEvidenceSection::Options &options, QSize size = QSize(1280, 900))
    {
        auto *holder = new QWidget;
        auto *layout = new QVBoxLayout(holder);
        const WorkOrder order = *store().workOrders().getWorkOrderById(m_orderId);
        auto *section = new WorkOrderEvidenceSection(order, admin(), options, holder);
        layout->addWidget(section);
        layout->addStretch(1);
        host(holder, size);
        actAs(admin());
        section->load();
        flush();
        return section;
    }

    // Finds descendants by object name but keeps just those visible relative to parent. Widgets
    // that exist but are hidden are left out, so an empty list means nothing is offered to the
    // user, not that nothing was created.
    template <typename T = QWidget> static QList<T *> shown(QWidget *parent, const QString &name)
    {
        QList<T *> list;
        for (T *widget : parent->findChildren<T *>(name)) {
            if (widget->isVisibleTo(parent))
                list.append(widget);
        }
        return list;
    }

    QString m_orderId;
    QString m_leader;
};

TEST_F(EvidenceSectionTest, ColumnsFollowTheWidth)
{
    // Pairs of width and expected columns on both sides of each step: 519 still gives one column
    // and 520 two, 849 still gives two and 850 three.
    const QList<QPair<int, int>> cases = {{519, 1}, {520, 2}, {849, 2}, {850, 3}};
    for (const auto &c : cases)
        EXPECT_EQ(WorkOrderEvidenceSection::columnsFor(c.first), c.second) << c.first;
}

TEST_F(EvidenceSectionTest, SevenPhotosGiveSixTilesAndTheAllPhotosButton)
{
    const QString file = archiveEvidencePng(png(), QStringLiteral("foto"));
    // Seven BEFORE and two AFTER rows make the nine of the heading. They can share one archived
    // file because the section counts rows, not files.
    for (int i = 0; i < 7; ++i)
        addPhoto(QStringLiteral("BEFORE"), file);
    addPhoto(QStringLiteral("AFTER"), file);
    addPhoto(QStringLiteral("AFTER"), file);
    WorkOrderEvidenceSection *section = open({});
    EXPECT_EQ(section->findChild<QLabel *>(QStringLiteral("evidenceHeading"))->text(), QStringLiteral("EVIDENCIAS (9)"));
    section->setFilter(QStringLiteral("BEFORE"));
    flush();
    // Seven photos match the filter but six tiles are drawn. The button is what leads to the rest,
    // and its count is the total of nine, not the seven of this phase.
    EXPECT_EQ(section->tileCount(), 6);
    ASSERT_EQ(shown<QPushButton>(section, QStringLiteral("allPhotosButton")).size(), 1);
    EXPECT_EQ(shown<QPushButton>(section, QStringLiteral("allPhotosButton")).first()->text(),
              QStringLiteral("VER TODAS LAS FOTOS (9)"));
    section->setFilter(QStringLiteral("AFTER"));
    flush();
    // Two photos fit within the six tiles, so nothing is left out and the button is hidden.
    EXPECT_EQ(section->tileCount(), 2);
    EXPECT_TRUE(shown<QPushButton>(section, QStringLiteral("allPhotosButton")).isEmpty());
    section->setFilter(QStringLiteral("DURING"));
    flush();
    EXPECT_EQ(shown<QLabel>(section, QStringLiteral("noPhotos")).size(), 1);
}

TEST_F(EvidenceSectionTest, AMarkerShowsThePlaceholderUntilTheFileArrives)
{
    // The marker takes the place of a path in file_path, as when a row has been synced before its
    // file.
    const QString marker = formatSyncFileMarker(QStringLiteral("work_order_evidence"), QStringLiteral("e1"),
                                                QStringLiteral("foto.png"));
    const QString id = addPhoto(QStringLiteral("DURING"), marker);
    WorkOrderEvidenceSection *section = open({});
    QList<EvidencePhotoImage *> images = shown<EvidencePhotoImage>(section, QStringLiteral("evidencePhotoImage"));
    ASSERT_EQ(images.size(), 1);
    EXPECT_TRUE(images.first()->isPlaceholder());
    // A path outside the archive is never opened either.
    const QString outside = writeBytes(QStringLiteral("fuera.png"), png());
    // The bytes are a valid PNG, so the null result comes from where the file lies and not from
    // its contents.
    EXPECT_TRUE(EvidencePhotoImage::load(outside, 480).isNull());

    // The sync brings the file and rewrites the row.
    const QString file = archiveEvidencePng(png(), QStringLiteral("llegó"));
    // The row keeps its id; the path changes from marker to archived file, and nothing reaches the
    // widgets until load() runs again.
    sql().execute(QStringLiteral("UPDATE work_order_evidence SET file_path = ?, updated_at = ? WHERE id = ?"),
                  {file, LocalDatabase::now(), id});
    section->load();
    flush();
    // Looked up afresh, so the checks do not rest on widget pointers taken before the reload.
    images = shown<EvidencePhotoImage>(section, QStringLiteral("evidencePhotoImage"));
    ASSERT_EQ(images.size(), 1);
    EXPECT_FALSE(images.first()->isPlaceholder());
    // The source is 64 pixels wide, so it already fits the bound of 480.
    EXPECT_LE(images.first()->image().width(), 480);
}

TEST_F(EvidenceSectionTest, AdministratorsAndReadOnlySectionsGetNoRemoval)
{
    const QString file = archiveEvidencePng(png(), QStringLiteral("foto"));
    addPhoto(QStringLiteral("BEFORE"), file);
    WorkOrderEvidenceSection *section = open({});
    // With default options the administrator can view a photo but gets no visible delete button,
    // so the lack of removal here does not depend on readOnly.
    EXPECT_TRUE(shown(section, QStringLiteral("deletePhotoButton")).isEmpty());
    EXPECT_EQ(shown(section, QStringLiteral("viewPhotoButton")).size(), 1);
    // Drops the first stack before open() builds another. The old section pointer must not be used
    // from here until it is assigned again.
    m_stack.reset();
    flush();

    WorkOrderEvidenceSection::Options readOnly;
    readOnly.readOnly = true;
    section = open(readOnly);
    EXPECT_TRUE(shown(section, QStringLiteral("deletePhotoButton")).isEmpty());
    EXPECT_EQ(section->findChild<QLabel *>(QStringLiteral("evidenceHint"))->text(),
              QStringLiteral("Abre una foto para revisar la evidencia de la OT."));
}

TEST_F(EvidenceSectionTest, AStaleRemovalIsRefusedAndKeepsThePhoto)
{
    const QString file = archiveEvidencePng(png(), QStringLiteral("foto"));
    const QString id = addPhoto(QStringLiteral("BEFORE"), file);
    WorkOrderEvidenceSection *section = open({});
    // A copy, which keeps the updated_at read by load(). That old value is what makes the removal
    // stale after the UPDATE below.
    const WorkOrderEvidence photo = section->photos().first();
    // Another device changed the photo after this list was read.
    sql().execute(QStringLiteral("UPDATE work_order_evidence SET updated_at = ? WHERE id = ?"),
                  {QStringLiteral("2099-01-01T00:00:00.000Z"), id});
    // The leader who took it may remove it.
    addMember(m_orderId, m_leader, true);
    // The switch comes after open(), which would have set the acting user back to the
    // administrator.
    actAs(userById(m_leader));
    section->askRemove(photo);
    QWidget *ask = waitDialog(QStringLiteral("deleteEvidenceDialog"));
    ASSERT_NE(ask, nullptr);
    click(in<QPushButton>(ask, QStringLiteral("dialogAccept")));
    // The removal answers through the snack message, so wait up to two seconds for one. The result
    // is not checked here: on a timeout the next expectation fails on the empty text.
    waitUntil([this] { return !snack().isEmpty(); }, 2000);
    EXPECT_TRUE(snack().contains(QStringLiteral("LA EVIDENCIA CAMBIÓ. VUELVE A ABRIRLA."))) << snack().toStdString();
    // Removal is a soft delete, so a null deleted_at proves that the refused request left the row
    // live.
    EXPECT_TRUE(value(QStringLiteral("SELECT deleted_at FROM work_order_evidence WHERE id = ?"), {id}).isNull());
}

TEST_F(EvidenceSectionTest, TheViewerZoomsWithinItsLimitsAndNoticesARemovedPhoto)
{
    const QString file = archiveEvidencePng(png(), QStringLiteral("foto"));
    const QString id = addPhoto(QStringLiteral("AFTER"), file);
    // A blank page lies at the bottom of the stack and the viewer is pushed over it.
    host(new QWidget);
    auto *viewer = new EvidenceViewerPage(*store().workOrders().getWorkOrderById(m_orderId), id, false);
    m_stack->push(viewer);
    flush();
    EXPECT_FALSE(viewer->isGone());
    EXPECT_TRUE(viewer->findChild<QLabel *>(QStringLiteral("pageTitle"))->text().startsWith(QStringLiteral("DESPUÉS · ")));
    // Zoom is clamped to the range 1 to 6 and out-of-range values are not rejected: 10 becomes 6.0
    // and 0.2 becomes 1.0.
    viewer->setZoom(10);
    EXPECT_EQ(viewer->zoom(), 6.0);
    viewer->setZoom(0.2);
    EXPECT_EQ(viewer->zoom(), 1.0);
    sql().execute(QStringLiteral("UPDATE work_order_evidence SET deleted_at = ? WHERE id = ?"), {LocalDatabase::now(), id});
    // The viewer learns of the deletion by reading the row again. isGone() changes within this
    // call, while the replacement label is looked for after the pending events have run.
    viewer->refresh();
    EXPECT_TRUE(viewer->isGone());
    flush();
    EXPECT_NE(viewer->findChild<QLabel *>(QStringLiteral("evidenceGone")), nullptr);
}

} // namespace
