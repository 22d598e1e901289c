/*
 * Ties the org-page fixture to the work-order store, so a test can place orders, members and files
 * exactly where a page will read them. Some helpers go through the store while others write or
 * read the tables by SQL, which lets a test set up states directly and check what a page really
 * saved. PDFs go from a list of text lines through writeFixturePdf to a file in a temporary
 * folder, whose path a test can hand to a page or put in the scripted dialog. The signed-in user
 * is shared state: makeOrder changes it.
 */
#pragma once

// The work-order pages over a seeded branch, with a scripted file dialog and
// PDFs written by the test.

#include "screens/organization/org_page_fixture.h"

#include "data/workforce/covered_task_store.h"
#include "data/workorders/work_order_store.h"
#include "platform/platform_services.h"
#include "support/pdf_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Hands out the files the test put in line.
class ScriptedPdfFiles : public FileSelector
{
public:
    // An answer is not used up: the same path or list comes back on each call until the test sets
    // another.
    QString nextOpen;
    QStringList nextOpenMany;
    // Counts openFile and openFiles together; saveFile is not counted.
    int opened = 0;
    QString openFile(const QString &, const QStringList &) override
    {
        ++opened;
        return nextOpen;
    }
    QStringList openFiles(const QString &, const QStringList &) override
    {
        ++opened;
        return nextOpenMany;
    }
    QString saveFile(const QString &, const QString &, const QStringList &) override { return {}; }
};

class WorkOrderPageTest : public OrgPageTest
{
protected:
    void SetUp() override
    {
        OrgPageTest::SetUp();
        makeOrganisation();
        m_adminId = makeSectionAdmin(QStringLiteral("9001"));
        auto files = std::make_unique<ScriptedPdfFiles>();
        // The raw pointer is taken before the move, which leaves `files` empty. It lets a test
        // script the dialog after the registration has it.
        m_files = files.get();
        platform::registerFileSelector(std::move(files));
        ASSERT_TRUE(m_pdfDir.isValid());
    }

    void TearDown() override
    {
        OrgPageTest::TearDown();
        // Replaces the scripted selector so its files do not reach a later test; m_files is not to
        // be used after this.
        platform::registerFileSelector(std::make_unique<NoFileSelector>());
    }

    AppUser admin() { return userById(m_adminId); }

    // Signs in as `user` (the actor of the store's writes).
    void actAs(const AppUser &user) { store().setCurrentUser(user); }

    QString makeOrder(const QString &number, const QString &title = QStringLiteral("MANTENIMIENTO GENERAL"),
                      const QString &status = QString(), const QString &location = QString())
    {
        // The previous user is not restored, so a test that needs another actor calls actAs()
        // after making its orders.
        asSuperAdmin();
        const QString id = store().workOrders().createWorkOrder(
            m_branchId, number, QStringLiteral("PREVENTIVE"), title, QString(), location, QString(),
            QString(), QString(), QString(), QString());
        // Written straight to the table, so an order can start in a state without going through
        // the steps that lead there. An empty status keeps what createWorkOrder gave.
        if (!status.isEmpty())
            sql().execute(QStringLiteral("UPDATE work_orders SET status = ? WHERE id = ?"), {status, id});
        return id;
    }

    void addMember(const QString &orderId, const QString &userId, bool leader)
    {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                     "is_leader, is_active, assigned_at, assigned_by) "
                                     "VALUES (?, ?, ?, ?, 1, ?, 'x')"),
                      {LocalDatabase::newId(), orderId, userId, leader ? 1 : 0, LocalDatabase::now()});
    }

    Row orderRow(const QString &id)
    {
        // Deleted orders are returned too, so a test can look at their deleted_at.
        return sql().queryOne(QStringLiteral("SELECT * FROM work_orders WHERE id = ?"), {id});
    }

    int liveOrders()
    {
        return value(QStringLiteral("SELECT COUNT(*) FROM work_orders WHERE deleted_at IS NULL")).toInt();
    }

    // A PDF file in the test's folder.
    QString writePdf(const QString &name, const QList<PdfFixturePage> &pages)
    {
        return writeBytes(name, writeFixturePdf(pages));
    }

    QString writeBytes(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(m_pdfDir.path()).filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. The file is
        // closed when `file` leaves scope, so its bytes are written out before the caller uses the
        // path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A client order PDF with its number, activity and task block.
    QString orderPdf(const QString &name, const QString &number, const QString &activity,
                     const QStringList &taskLines = {})
    {
        QStringList lines;
        if (!number.isEmpty())
            lines << QStringLiteral("NÚMERO DE ORDEN: ") + number;
        lines << QStringLiteral("UBICACIÓN TÉCNICA: EST-NOR-01 ") + activity
              << QStringLiteral("PLANTA NORTE FECHA INICIO 01/02/2026") << QStringLiteral("FECHA FIN 03/02/2026");
        // Without task lines both the heading and the closing line are left out, not just the
        // tasks.
        if (!taskLines.isEmpty())
            lines << QStringLiteral("TAREAS CRÍTICAS CUBIERTAS") << taskLines << QStringLiteral("REGISTROS");
        return writePdf(name, {PdfFixturePage{lines}});
    }

    // The live catalog task of the branch with the code (seeded with the base catalog).
    QString taskId(const QString &code)
    {
        const QSet<QString> ids = store().coveredTasks().taskIdsForCatalogCodes(m_branchId, {code});
        // Empty when the branch has no such code, so a mistyped code shows up as an empty id.
        return ids.isEmpty() ? QString() : *ids.begin();
    }

    QSet<QString> requiredTaskIds(const QString &orderId)
    {
        return store().coveredTasks().getWorkOrderRequiredTaskIds(orderId);
    }

    QStringList requiredSources(const QString &orderId)
    {
        QStringList sources;
        for (const Row &row : sql().query(QStringLiteral("SELECT source FROM work_order_required_tasks "
                                                         "WHERE work_order_id = ? AND deleted_at IS NULL"),
                                          {orderId}))
            sources.append(row.text(QStringLiteral("source")));
        // The query sets no order, so the sort makes the list comparable; a source repeats once
        // per live row.
        sources.sort();
        return sources;
    }

    // The visible modal overlay of that name, waiting for it a little.
    QWidget *waitDialog(const QString &name)
    {
        QWidget *found = nullptr;
        waitUntil([&] {
            found = dialog<QWidget>(name);
            return found != nullptr;
        });
        // Null when the wait runs out, so callers check it before use.
        return found;
    }

    ScriptedPdfFiles *m_files = nullptr;
    QString m_adminId;
    QTemporaryDir m_pdfDir;
};
