#pragma once

// Warehouse requests seeded straight into the tables for the remission card and
// the requests page: users with their permissions and area, catalog items with
// stock, requests in any status with their lines and equipment receipts, and
// helpers to drive the card's dialogs.

#include "../organization/org_page_fixture.h"

#include "data/warehouse_request_store.h"
#include "platform/platform_services.h"
#include "services/sync/file_archive.h"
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

class RemissionTest : public OrgPageTest
{
protected:
    void SetUp() override
    {
        OrgPageTest::SetUp();
        makeOrganisation();
        auto selector = std::make_unique<QueuedFileSelector>();
        m_files = selector.get();
        platform::registerFileSelector(std::move(selector));
        m_requester = addUser(QStringLiteral("requester"), QStringLiteral("MANTENIMIENTO"), {});
    }

    void TearDown() override
    {
        closeDialogs();
        flush();
        platform::registerFileSelector(std::make_unique<NoFileSelector>());
        OrgPageTest::TearDown();
    }

    static void closeDialogs()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *open = qobject_cast<QDialog *>(widget); open && open->isVisible())
                open->done(QDialog::Rejected);
    }

    // A worker of the branch (none for a blank branch) in the area, holding
    // exactly the given permissions.
    AppUser addUser(const QString &id, const QString &areaCode, const QStringList &permissions,
                    const QString &role = QStringLiteral("WORKER"), bool inBranch = true)
    {
        const QString stamp = LocalDatabase::now();
        sql().execute(
            QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, role, "
                           "is_active, created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, ?, ?, ?, ?, ?, 1, ?, 'seed', ?, 'seed')"),
            {id, m_companyId, inBranch ? QVariant(m_branchId) : QVariant(),
             QStringLiteral("USUARIO ") + id.toUpper(), id, role, stamp, stamp});
        for (const QString &permission : permissions)
            sql().execute(QStringLiteral("INSERT INTO individual_permissions (user_id, "
                                         "permission_id, allowed, updated_at, updated_by) "
                                         "VALUES (?, ?, 1, ?, 'seed')"),
                          {id, permission, stamp});
        AppUser user;
        user.id = id;
        user.fullName = QStringLiteral("USUARIO ") + id.toUpper();
        user.role = role;
        user.branchId = inBranch ? m_branchId : QString();
        user.companyId = m_companyId;
        user.areaCode = areaCode;
        return user;
    }

    QString addItem(const QString &type, const QString &name, double quantity,
                    const QString &code = QString(), const QString &group = QString())
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = LocalDatabase::now();
        sql().execute(
            QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                           "quantity, unit, status, group_name, created_at, created_by, updated_at, "
                           "updated_by) VALUES (?, ?, ?, ?, ?, ?, 'UND', 'AVAILABLE', ?, ?, 'seed', "
                           "?, 'seed')"),
            {id, m_branchId, type, name, code.isEmpty() ? QVariant() : QVariant(code), quantity,
             group.isEmpty() ? QVariant() : QVariant(group), stamp, stamp});
        return id;
    }

    QString addRequest(const SeededRequest &seed)
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = seed.createdAt.isEmpty() ? LocalDatabase::now() : seed.createdAt;
        auto orNull = [](const QString &text) { return text.isEmpty() ? QVariant() : QVariant(text); };
        sql().execute(
            QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, "
                           "requested_by, status, notes, delivery_evidence_path, request_date, "
                           "request_time, activity_name, created_at, created_by, updated_at, "
                           "updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'seed', ?, 'seed')"),
            {id, m_branchId, orNull(seed.workOrderId),
             seed.requestedBy.isEmpty() ? m_requester.id : seed.requestedBy, seed.status,
             orNull(seed.notes), orNull(seed.evidencePath), orNull(seed.requestDate),
             orNull(seed.requestTime), orNull(seed.activityName), stamp, stamp});
        return id;
    }

    QString addRequest(const QString &status = QStringLiteral("REQUESTED"))
    {
        SeededRequest seed;
        seed.status = status;
        return addRequest(seed);
    }

    QString addLine(const QString &requestId, const QString &itemId, const QString &name,
                    double quantity, double dispatched = 0, double returned = 0,
                    const QString &type = QStringLiteral("SUPPLY"))
    {
        const QString id = LocalDatabase::newId();
        sql().execute(
            QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, item_type, "
                           "item_name, quantity, catalog_item_id, dispatched_quantity, "
                           "returned_quantity, unit, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                           "'UND', ?)"),
            {id, requestId, type, name, quantity, itemId.isEmpty() ? QVariant() : QVariant(itemId),
             dispatched, returned, LocalDatabase::now()});
        return id;
    }

    QString addReceipt(const QString &requestId, const QString &lineId, const QString &unitId,
                       const QString &status)
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = LocalDatabase::now();
        sql().execute(
            QStringLiteral("INSERT INTO warehouse_equipment_receipts (id, request_id, "
                           "request_item_id, equipment_id, receiver_id, status, assigned_at, "
                           "assigned_by, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'seed', ?)"),
            {id, requestId, lineId, unitId, m_requester.id, status, stamp, stamp});
        return id;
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
