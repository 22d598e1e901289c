#pragma once

// The remission card and the requests page over the rows of the warehouse
// section's fixture: users with their area and role, requests in any status
// with returned totals and equipment receipts, photos to pick, and helpers to
// drive the card's dialogs.

#include "warehouse_section_fixture.h"

#include "data/warehouse/warehouse_request_store.h"
#include "platform/platform_services.h"
#include "sync/files/file_archive.h"
#include "widgets/digital_signature.h"

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

// Hands out the files a test lines up, one answer per call.
class QueuedFileSelector : public FileSelector
{
public:
    QStringList files;
    int calls = 0;
    QString openFile(const QString &, const QStringList &) override
    {
        ++calls;
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    QStringList openFiles(const QString &, const QStringList &) override { return {}; }
    QString saveFile(const QString &, const QString &, const QStringList &) override { return {}; }
};

// The columns of a seeded request a test may choose.
struct SeededRequest
{
    QString status = QStringLiteral("REQUESTED");
    QString requestedBy;
    QString workOrderId;
    QString evidencePath;
    QString notes;
    QString createdAt;
    QString requestDate;
    QString requestTime;
    QString activityName;
};

// The rows come from the section's fixture; these helpers add what the
// warehouse side needs (area, roles, returned totals, equipment types, any
// column of a request).
class RemissionTest : public WarehouseSectionTest
{
protected:
    void SetUp() override
    {
        WarehouseSectionTest::SetUp();
        auto selector = std::make_unique<QueuedFileSelector>();
        m_files = selector.get();
        platform::registerFileSelector(std::move(selector));
        m_requester = person(QStringLiteral("requester"), QStringLiteral("MANTENIMIENTO"), {});
    }

    void TearDown() override
    {
        closeDialogs();
        flush();
        platform::registerFileSelector(std::make_unique<NoFileSelector>());
        WarehouseSectionTest::TearDown();
    }

    static void closeDialogs()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *open = qobject_cast<QDialog *>(widget); open && open->isVisible())
                open->done(QDialog::Rejected);
    }

    // A user of the branch (none when not inBranch) in the area, holding
    // exactly the given permissions.
    AppUser person(const QString &id, const QString &areaCode, const QStringList &permissions,
                   const QString &role = QStringLiteral("WORKER"), bool inBranch = true)
    {
        const QString name = QStringLiteral("USUARIO ") + id.toUpper();
        addUser(id, permissions, name);
        sql().execute(QStringLiteral("UPDATE users SET role = ?, branch_id = ? WHERE id = ?"),
                      {role, inBranch ? QVariant(m_branchId) : QVariant(), id});
        AppUser user;
        user.id = id;
        user.fullName = name;
        user.role = role;
        user.branchId = inBranch ? m_branchId : QString();
        user.companyId = m_companyId;
        user.areaCode = areaCode;
        return user;
    }

    QString catalogItem(const QString &type, const QString &name, double quantity,
                        const QString &code = QString(), const QString &group = QString())
    {
        const QString id = addItem(type, name, code, quantity);
        if (!group.isEmpty())
            sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET group_name = ? WHERE id = ?"),
                          {group, id});
        return id;
    }

    // A request of the seeded columns; without a work order unless one is given.
    QString remission(const SeededRequest &seed)
    {
        const QString id = addRequest(seed.requestedBy.isEmpty() ? m_requester.id : seed.requestedBy,
                                      seed.status, seed.createdAt);
        auto orNull = [](const QString &text) { return text.isEmpty() ? QVariant() : QVariant(text); };
        sql().execute(QStringLiteral("UPDATE warehouse_requests SET work_order_id = ?, notes = ?, "
                                     "delivery_evidence_path = ?, request_date = ?, request_time = ?, "
                                     "activity_name = ? WHERE id = ?"),
                      {orNull(seed.workOrderId), orNull(seed.notes), orNull(seed.evidencePath),
                       orNull(seed.requestDate), orNull(seed.requestTime), orNull(seed.activityName), id});
        return id;
    }

    QString remission(const QString &status = QStringLiteral("REQUESTED"))
    {
        SeededRequest seed;
        seed.status = status;
        return remission(seed);
    }

    QString remissionLine(const QString &requestId, const QString &itemId, const QString &name,
                          double quantity, double dispatched = 0, double returned = 0,
                          const QString &type = QStringLiteral("SUPPLY"))
    {
        const QString id = addLine(requestId, itemId, type, name, quantity, dispatched);
        if (returned != 0)
            sql().execute(QStringLiteral("UPDATE warehouse_request_items SET returned_quantity = ? WHERE id = ?"),
                          {returned, id});
        return id;
    }

    QString receipt(const QString &requestId, const QString &lineId, const QString &unitId,
                    const QString &status)
    {
        return addReceipt(requestId, lineId, unitId, m_requester.id, status);
    }

    // Sets a column of a request and stamps it as changed, as a merge would.
    void touchRequest(const QString &requestId, const QString &column = QString(),
                      const QVariant &value = QVariant())
    {
        if (!column.isEmpty())
            sql().execute(QStringLiteral("UPDATE warehouse_requests SET %1 = ? WHERE id = ?").arg(column),
                          {value, requestId});
        sql().execute(QStringLiteral("UPDATE warehouse_requests SET updated_at = ? WHERE id = ?"),
                      {LocalDatabase::now() + QStringLiteral("+") + QString::number(++m_touches),
                       requestId});
    }

    WarehouseRequest requestOf(const QString &requestId)
    {
        for (const WarehouseRequest &request :
             store().warehouseRequests().getWarehouseRequests(m_branchId))
            if (request.id == requestId)
                return request;
        ADD_FAILURE() << "no request " << requestId.toStdString();
        return {};
    }

    QList<WarehouseRequestItem> linesOf(const QString &requestId)
    {
        return store().warehouseRequests().getWarehouseRequestItems(requestId);
    }

    Row lineRow(const QString &lineId)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM warehouse_request_items WHERE id = ?"),
                              {lineId});
    }

    Row requestRow(const QString &requestId)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM warehouse_requests WHERE id = ?"),
                              {requestId});
    }

    // A small photo in the test folder, as a person would pick it.
    QString photoFile(const QString &name = QStringLiteral("entrega.png"), QSize size = QSize(40, 30))
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dataDir() + QStringLiteral("/") + name;
        image.save(path);
        return path;
    }

    // A photo already in the archive's delivery folder.
    QString archivedPhoto()
    {
        return archiveFile(photoFile(QStringLiteral("archivada.png")),
                           QStringLiteral("warehouse_delivery_evidence"), QStringLiteral("remision_x"));
    }

    // The visible dialog of that object name.
    template <typename T = QDialog>
    T *openDialogNamed(const QString &name)
    {
        T *found = nullptr;
        waitUntil([&] {
            found = dialog<T>(name);
            return found != nullptr;
        }, 2000);
        return found;
    }

    // Draws a signature on the visible pad, ticks its box and saves.
    void signPad()
    {
        auto *pad = openDialogNamed<DigitalSignatureDialog>(QStringLiteral("dispatchSignatureDialog"));
        ASSERT_NE(pad, nullptr);
        SignaturePad *area = pad->pad();
        QTest::mousePress(area, Qt::LeftButton, {}, QPoint(20, 20));
        for (const QPoint &at : {QPoint(80, 60), QPoint(140, 30), QPoint(200, 70), QPoint(260, 40)})
            QTest::mouseMove(area, at);
        QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(260, 40));
        pad->findChild<QCheckBox *>(QStringLiteral("signatureConfirmation"))->setChecked(true);
        pad->save();
        flush();
    }

    QueuedFileSelector *m_files = nullptr;
    AppUser m_requester;
    int m_touches = 0;
};
