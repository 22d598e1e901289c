/*
 * Drives the announcement pages as a user would, against a real local store, and checks the
 * widgets, the database rows and the archived files. The fixture builds one branch with an admin,
 * two active workers and a retired one, and replaces the file dialog with a queue of paths. A
 * typical test opens the list, presses its button to reach the form, fills and sends it, waits for
 * the publication to end and then looks at the list again. The store acts for its current user, so
 * the helpers that publish or mark as read switch that user first. The m_changes counter shows
 * whether the list reported a change to its owner.
 */
#include "screens/organization/org_page_fixture.h"

#include "data/announcements/announcement_store.h"
#include "screens/announcements/admin_announcements_page.h"
#include "screens/announcements/announcement_form_page.h"
#include "screens/announcements/role_announcements_page.h"
#include "screens/shell/admin_shell.h"
#include "screens/shell/worker_shell.h"
#include "sync/files/file_archive.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLayout>
#include <QPlainTextEdit>
#include <QtEndian>

namespace {

// Hands out the queued paths one by one; an empty queue is a cancel.
class QueuedFiles : public FileSelector
{
public:
    // Keeps the filters so that a test can check what the form offered, also when the result is a
    // cancel.
    QString openFile(const QString &, const QStringList &filters) override
    {
        lastFilters = filters;
        return queue.isEmpty() ? QString() : queue.takeFirst();
    }
    QStringList openFiles(const QString &, const QStringList &) override { return {}; }
    QString saveFile(const QString &, const QString &, const QStringList &) override { return {}; }

    // Filled by the test before the click that opens the dialog; each call uses up one path.
    QStringList queue;
    QStringList lastFilters;
};

// The reflected CRC-32 that PNG requires, computed bit by bit, as the inputs are tiny and need no
// table.
quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // The bracket 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    // The length counts the data alone, while the checksum below covers the type and the data.
    quint32 length = qToBigEndian(quint32(data.size()));
    chunk.append(reinterpret_cast<const char *>(&length), 4);
    const QByteArray body = QByteArray(type) + data;
    chunk.append(body);
    quint32 crc = qToBigEndian(crc32Of(body));
    chunk.append(reinterpret_cast<const char *>(&crc), 4);
    return chunk;
}

// A well-formed PNG of a few hundred bytes whose header claims the size.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // The header's 13 bytes are width, height, 8 bits per channel, colour type 2 (RGB), then
    // compression, filter and interlace at 0.
    QByteArray header;
    quint32 w = qToBigEndian(width);
    quint32 h = qToBigEndian(height);
    header.append(reinterpret_cast<const char *>(&w), 4);
    header.append(reinterpret_cast<const char *>(&h), 4);
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    // qCompress puts a 4-byte length of its own before the zlib stream; PNG wants the bare stream,
    // so it is cut off. The 64 bytes inside are far too few for the size claimed, which does not
    // matter to a check that stops at the header.
    const QByteArray pixels = qCompress(QByteArray(64, '\0')).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", pixels) +
           pngChunk("IEND", {});
}

class AnnouncementPagesTest : public OrgPageTest
{
protected:
    // Each test starts with the super admin as the current user. The base set-up comes first
    // because the organisation and the users are written to the store it prepares.
    void SetUp() override
    {
        OrgPageTest::SetUp();
        auto files = std::make_unique<QueuedFiles>();
        // Taken before the move: the registration owns the selector, and this pointer lets a test
        // fill the queue and read the filters.
        m_files = files.get();
        platform::registerFileSelector(std::move(files));
        makeOrganisation();
        m_admin = userById(makeSectionAdmin(QStringLiteral("6001")));
        const QString role = makeRole(QStringLiteral("Soldador"), QString());
        m_ana = makeWorker(QStringLiteral("7001"), role, false, QStringLiteral("Ana Pérez"));
        m_beto = makeWorker(QStringLiteral("7002"), role, false, QStringLiteral("Beto Ruiz"));
        m_retired = makeWorker(QStringLiteral("7003"), role, false, QStringLiteral("Ciro Paz"));
        // Retired directly in the table, so the test does not depend on the rules for deactivating
        // a worker.
        sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = ?"), {m_retired});
        asSuperAdmin();
        ASSERT_TRUE(m_files_dir.isValid());
    }

    void TearDown() override
    {
        OrgPageTest::TearDown();
        // Replaces the queue, which belongs to this test. m_files must not be used after this
        // point.
        platform::registerFileSelector(std::make_unique<NoFileSelector>());
    }

    QString addWorkOrder(const QString &code, const QString &title)
    {
        // The id is derived from the code, so a test can predict it: OT-7 gets wo-OT-7.
        const QString id = QStringLiteral("wo-") + code;
        const QString stamp = QStringLiteral("2026-01-01T00:00:00.000Z");
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, title, "
                                     "status, created_at, created_by, updated_at, updated_by) VALUES "
                                     "(?, ?, ?, 'CORRECTIVO', ?, 'ASSIGNED', ?, 'x', ?, 'x')"),
                      {id, m_branchId, code, title, stamp, stamp});
        return id;
    }

    QString publish(const QString &title, const QString &body = QStringLiteral("Texto"),
                    const QString &audience = QStringLiteral("BRANCH"), const QString &value = {},
                    const QString &path = {}, const QString &type = {})
    {
        // Leaves the super admin as current user after the call, and makes him the author that the
        // cards name. A test that needs another user has to set him after publishing.
        asSuperAdmin();
        return store().announcements().createAnnouncement(m_branchId, title, body, audience, value,
                                                          path, type);
    }

    // Moves the announcement's publication and expiry `days` into the past.
    void age(const QString &id, int days)
    {
        // The expiry lies 7 days less one second after the publication. Aged 8 days, an
        // announcement ended about a day ago and belongs to the history; aged 2 days, it has
        // almost 5 days left and is still active.
        const QString published = QDateTime::currentDateTimeUtc().addDays(-days).toString(Qt::ISODateWithMs);
        const QString expires =
            QDateTime::currentDateTimeUtc().addDays(-days + 7).addSecs(-1).toString(Qt::ISODateWithMs);
        sql().execute(QStringLiteral("UPDATE announcements SET published_at = ?, expires_at = ? WHERE id = ?"),
                      {published, expires, id});
    }

    // Writes into the test's own folder, outside the archive, and returns the full path. A second
    // file of the same name replaces the first.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(m_files_dir.path()).filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    // An image file of the size in pixels, padded with zero bytes to `bytes` when given.
    QString image(const QString &name, QSize pixels, qint64 bytes = -1)
    {
        QImage picture(pixels, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        // The encoding follows the name: .png gives PNG, anything else JPG, so .jpeg works as
        // well.
        picture.save(&buffer, name.endsWith(QLatin1String(".png")) ? "PNG" : "JPG");
        // Zeros after the end of the picture change the file's size but not the picture, which
        // lets a 40 × 40 image weigh exactly the limit. The target must not be below the encoded
        // size.
        if (bytes >= 0) {
            EXPECT_LE(data.size(), bytes);
            data.append(QByteArray(bytes - data.size(), '\0'));
        }
        return file(name, data);
    }

    AdminAnnouncementsPage *showList(const AppUser &user)
    {
        // The callback stands in for the shell that would refresh its other pages; here it just
        // counts.
        return host(new AdminAnnouncementsPage(user, [this] { ++m_changes; }));
    }

    // Opens the form through the list's button, so the list stays beneath it on the stack, as the
    // tests that return to it expect. Gives null, with a failure recorded, when the top page is
    // not the form.
    AnnouncementFormPage *showForm()
    {
        AdminAnnouncementsPage *list = showList(m_admin);
        click(in<QPushButton>(list, QStringLiteral("newAnnouncementButton")));
        auto *form = qobject_cast<AnnouncementFormPage *>(m_stack->top());
        EXPECT_NE(form, nullptr);
        return form;
    }

    // The visible cards from top to bottom. findChildren knows nothing of the layout, so they are
    // sorted by their height in the window, and the page must be laid out before the call.
    QList<QWidget *> cards(QWidget *page) const
    {
        QList<QWidget *> found;
        for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("announcementCard")))
            if (!card->isHidden())
                found.append(card);
        std::sort(found.begin(), found.end(), [](QWidget *a, QWidget *b) {
            return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
        });
        return found;
    }

    // A label that does not exist reads as empty text, so a card without an attachment line
    // compares equal to an empty expectation.
    static QString textOf(QWidget *card, const QString &name)
    {
        auto *label = card->findChild<QLabel *>(name);
        return label ? label->text() : QString();
    }

    void typeForm(AnnouncementFormPage *form, const QString &title, const QString &body)
    {
        auto *titleField = in<QLineEdit>(form, QStringLiteral("announcementTitleField"));
        titleField->setText(title);
        in<QPlainTextEdit>(form, QStringLiteral("announcementBodyField"))->setPlainText(body);
    }

    void send(AnnouncementFormPage *form)
    {
        click(in<QToolButton>(form, QStringLiteral("sendAnnouncementButton")));
    }

    // Waits until the page is gone or its publication has ended.
    void settle(QPointer<AnnouncementFormPage> form)
    {
        // The form deletes itself after a successful publication, so the QPointer is tested before
        // the page is touched. After a refusal the form stays and the end of isPublishing() is
        // what ends the wait.
        EXPECT_TRUE(waitUntil([form] { return !form || !isMounted(form) || !form->isPublishing(); }));
        flush();
    }

    int rows() { return value(QStringLiteral("SELECT COUNT(*) FROM announcements")).toInt(); }

    // A folder that was never made lists as empty too, so an empty result means that no copy is
    // left, not that none was attempted.
    QStringList archived() const
    {
        return QDir(rootFilesDirectory() + QStringLiteral("/announcements")).entryList(QDir::Files);
    }

    // Owned by the registered selector, not by the fixture.
    QueuedFiles *m_files = nullptr;
    // Holds the files a user would pick; kept apart from the archive so that a copy can be told
    // from its source.
    QTemporaryDir m_files_dir;
    AppUser m_admin;
    QString m_ana, m_beto, m_retired;
    // How often a list created by showList() reported a change.
    int m_changes = 0;
};

// Marks the announcement read as the reader himself, the only one who may.
static void markReadAs(const QString &announcementId, const QString &userId)
{
    LocalDatabase &db = LocalDatabase::instance();
    // Saved as an optional, so that a state with nobody signed in is put back as well.
    const std::optional<AppUser> saved = db.currentUser();
    // The id is all that is filled in; the name in the readers dialog comes from the stored user.
    AppUser reader;
    reader.id = userId;
    db.setCurrentUser(reader);
    db.announcements().markAnnouncementRead(announcementId, userId);
    db.setCurrentUser(saved);
}

TEST_F(AnnouncementPagesTest, EmptyBranchShowsTheEmptyStateAndAUserWithoutBranchCannotPublish)
{
    AdminAnnouncementsPage *page = showList(m_admin);
    EXPECT_NE(in<QWidget>(page, QStringLiteral("announcementsEmpty")), nullptr);
    EXPECT_TRUE(cards(page).isEmpty());
    EXPECT_TRUE(in<QPushButton>(page, QStringLiteral("newAnnouncementButton"))->isEnabled());

    // Another branch's announcement is not listed here.
    const QString other = makeBranch(m_companyId, QStringLiteral("Sur"));
    asSuperAdmin();
    store().announcements().createAnnouncement(other, QStringLiteral("Ajeno"), QStringLiteral("x"),
                                               QStringLiteral("BRANCH"), QString());
    // The list does not watch the store in this test, so it is read again by hand; otherwise the
    // empty result would prove nothing.
    page->reload();
    EXPECT_TRUE(cards(page).isEmpty());

    AppUser homeless = m_admin;
    homeless.branchId.clear();
    // The old stack goes first, so that the page below starts as the sole page and the depth of 1
    // at the end is meaningful.
    m_stack.reset();
    flush();
    page = showList(homeless);
    EXPECT_NE(in<QWidget>(page, QStringLiteral("announcementsEmpty")), nullptr);
    auto *create = in<QPushButton>(page, QStringLiteral("newAnnouncementButton"));
    EXPECT_FALSE(create->isEnabled());
    // Calls the action directly, past the disabled button: the page itself has to refuse and push
    // no form.
    page->create();
    EXPECT_EQ(m_stack->depth(), 1);
}

TEST_F(AnnouncementPagesTest, CardsShowStateReadsAuthorAndWhetherTheAttachmentIsHere)
{
    const QString old = publish(QStringLiteral("corte de agua"), QStringLiteral("Sin agua el lunes"),
                                QStringLiteral("AREA"), QStringLiteral("HSE"));
    age(old, 8);
    // The marker takes the place of a path for a file that is known but has not arrived on this
    // machine.
    const QString pending = publish(QStringLiteral("manual"), QStringLiteral("Ver adjunto"),
                                    QStringLiteral("BRANCH"), QString(),
                                    formatSyncFileMarker(QStringLiteral("announcement"),
                                                         QStringLiteral("x"), QStringLiteral("m.pdf")),
                                    QStringLiteral("PDF"));
    age(pending, 2);
    // archiveFile gives the path of the copy inside the archive, which is what makes this
    // attachment count as available.
    const QString copy = archiveFile(file(QStringLiteral("plano.pdf"), "%PDF-1.4"),
                                     QStringLiteral("announcements"));
    const QString here = publish(QStringLiteral("plano"), QStringLiteral("Adjunto"),
                                 QStringLiteral("USER"), m_ana, copy, QStringLiteral("PDF"));
    age(here, 1);
    // This file does exist on disk, but outside the archive, so the card must still call it
    // pending.
    const QString outside = publish(QStringLiteral("fuera"), QStringLiteral("Ruta ajena"),
                                    QStringLiteral("BRANCH"), QString(),
                                    file(QStringLiteral("fuera.pdf"), "%PDF"), QStringLiteral("PDF"));
    // Both reads count, though the announcement is addressed to Ana alone; the card is expected to
    // say 2.
    markReadAs(here, m_ana);
    markReadAs(here, m_beto);

    AdminAnnouncementsPage *page = showList(m_admin);
    const QList<QWidget *> shown = cards(page);
    ASSERT_EQ(shown.size(), 4);
    struct Expected
    {
        QString id, title, chip, meta, attachment;
    };
    // Newest first, by the ages set above: now, 1 day, 2 days and 8 days. The last one has expired
    // and has no attachment line.
    const QList<Expected> expected = {
        {outside, QStringLiteral("FUERA"), QStringLiteral("ACTIVO"),
         QStringLiteral("TODA LA SUCURSAL · 0 LECTURAS · PUBLICADO POR SUPER ADMINISTRADOR"),
         QStringLiteral("ARCHIVO PENDIENTE DE SINCRONIZACIÓN")},
        {here, QStringLiteral("PLANO"), QStringLiteral("ACTIVO"),
         QStringLiteral("TRABAJADOR ESPECÍFICO · 2 LECTURAS · PUBLICADO POR SUPER ADMINISTRADOR"),
         QStringLiteral("ARCHIVO ADJUNTO DISPONIBLE")},
        {pending, QStringLiteral("MANUAL"), QStringLiteral("ACTIVO"),
         QStringLiteral("TODA LA SUCURSAL · 0 LECTURAS · PUBLICADO POR SUPER ADMINISTRADOR"),
         QStringLiteral("ARCHIVO PENDIENTE DE SINCRONIZACIÓN")},
        {old, QStringLiteral("CORTE DE AGUA"), QStringLiteral("HISTORIAL"),
         QStringLiteral("ÁREA · 0 LECTURAS · PUBLICADO POR SUPER ADMINISTRADOR"), QString()},
    };
    for (int i = 0; i < expected.size(); ++i) {
        QWidget *card = shown.at(i);
        EXPECT_EQ(card->property("announcementId").toString(), expected[i].id) << i;
        EXPECT_EQ(textOf(card, QStringLiteral("announcementTitle")), expected[i].title) << i;
        // Looks for the word within the chip, so an icon or spacing around it does not matter.
        EXPECT_EQ(textOf(card, QStringLiteral("announcementStateChip")).contains(expected[i].chip), true) << i;
        EXPECT_EQ(textOf(card, QStringLiteral("announcementMeta")), expected[i].meta) << i;
        EXPECT_EQ(textOf(card, QStringLiteral("announcementAttachment")), expected[i].attachment) << i;
    }
    EXPECT_EQ(in<QWidget>(page, QStringLiteral("announcementsEmpty")), nullptr);
}

TEST_F(AnnouncementPagesTest, ALongBodyIsCutToFourLines)
{
    // A single paragraph of 959 characters, which has to wrap; the explicit break before FINAL
    // adds one more line.
    const QString body = QStringList(40, QStringLiteral("palabra larga de prueba")).join(QLatin1Char(' '));
    publish(QStringLiteral("largo"), body + QStringLiteral("\nFINAL"));
    publish(QStringLiteral("corto"), QStringLiteral("Una línea\nDos líneas"));
    AdminAnnouncementsPage *page = showList(m_admin);
    const QList<QWidget *> shown = cards(page);
    ASSERT_EQ(shown.size(), 2);
    for (QWidget *card : shown) {
        QWidget *text = card->findChild<QWidget *>(QStringLiteral("announcementBody"));
        ASSERT_NE(text, nullptr);
        // Measured from the widget's own font, so the expected height holds on machines with other
        // fonts.
        const int line = text->fontMetrics().lineSpacing();
        if (textOf(card, QStringLiteral("announcementTitle")) == QLatin1String("LARGO")) {
            EXPECT_EQ(text->height(), 4 * line);
        } else {
            // Four lines are a maximum and not a fixed height: two lines take the room of two.
            EXPECT_EQ(text->height(), 2 * line);
        }
    }
}

TEST_F(AnnouncementPagesTest, ReadersDialogListsEachFirstReadLatestFirst)
{
    const QString id = publish(QStringLiteral("aviso"));
    const QString quiet = publish(QStringLiteral("nadie"));
    markReadAs(id, m_ana);
    markReadAs(id, m_beto);
    // Fixed times replace the real ones, so order and text can be predicted. One has six decimals
    // and the other three, and both forms must be readable.
    sql().execute(QStringLiteral("UPDATE announcement_reads SET read_at = ? WHERE user_id = ?"),
                  {QStringLiteral("2026-03-01T10:11:12.345678Z"), m_ana});
    sql().execute(QStringLiteral("UPDATE announcement_reads SET read_at = ? WHERE user_id = ?"),
                  {QStringLiteral("2026-03-02T08:00:00.000Z"), m_beto});
    // A second read changes nothing.
    markReadAs(id, m_ana);

    AdminAnnouncementsPage *page = showList(m_admin);
    page->showReaders(id);
    flush();
    QDialog *readers = dialog(QStringLiteral("announcementReadersDialog"));
    ASSERT_NE(readers, nullptr);
    EXPECT_EQ(in<QLabel>(readers, QStringLiteral("dialogTitle"))->text(), QStringLiteral("LECTURAS · AVISO"));
    QStringList lines;
    for (QWidget *entry : readers->findChildren<QWidget *>(QStringLiteral("readerEntry")))
        lines.append(in<QLabel>(entry, QStringLiteral("readerName"))->text() + QStringLiteral(" | ") +
                     in<QLabel>(entry, QStringLiteral("readerTime"))->text());
    // Read times show in local time, in the program's one form for moments.
    const auto local = [](int day, int hour, int minute) {
        // Converted here in the same way, so the expectation holds in whatever time zone the test
        // runs.
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::UTC)
            .toLocalTime()
            .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    };
    // Beto read later, on 2 March, so he comes before Ana, although his name sorts after hers.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("BETO RUIZ | ") + local(2, 8, 0),
                                  QStringLiteral("ANA PÉREZ | ") + local(1, 10, 11)}));
    // A dialog that just informs has nothing to cancel, so its accept button is the one left to
    // close it.
    EXPECT_EQ(readers->findChild<QPushButton *>(QStringLiteral("dialogCancel"))->isVisible(), false);
    click(in<QPushButton>(readers, QStringLiteral("dialogAccept")));
    EXPECT_EQ(dialog(QStringLiteral("announcementReadersDialog")), nullptr);

    // The button of a card opens the same dialog; nobody read this one.
    for (QWidget *card : cards(page))
        if (card->property("announcementId").toString() == quiet)
            click(in<QPushButton>(card, QStringLiteral("announcementReadersButton")));
    readers = dialog(QStringLiteral("announcementReadersDialog"));
    ASSERT_NE(readers, nullptr);
    // The label takes the place of the entries, which must then be absent.
    EXPECT_EQ(in<QLabel>(readers, QStringLiteral("noReaders"))->text(),
              QStringLiteral("AÚN NADIE HA MARCADO ESTE COMUNICADO COMO LEÍDO."));
    EXPECT_TRUE(readers->findChildren<QWidget *>(QStringLiteral("readerEntry")).isEmpty());
    click(in<QPushButton>(readers, QStringLiteral("dialogAccept")));
}

TEST_F(AnnouncementPagesTest, FormRefusesIncompleteAnnouncementsWithItsMessages)
{
    AnnouncementFormPage *form = showForm();
    ASSERT_NE(form, nullptr);
    struct Case
    {
        QString title, body, audience;
        QString message;
    };
    // The first two cases use BRANCH, which needs no recipient, so the text is the sole thing
    // missing; spaces and line breaks count as no text. The other three have the text but no
    // recipient chosen.
    const QList<Case> cases = {
        {QString(), QStringLiteral("texto"), QStringLiteral("BRANCH"),
         QStringLiteral("TÍTULO Y CONTENIDO SON OBLIGATORIOS.")},
        {QStringLiteral("t"), QStringLiteral("   \n "), QStringLiteral("BRANCH"),
         QStringLiteral("TÍTULO Y CONTENIDO SON OBLIGATORIOS.")},
        {QStringLiteral("t"), QStringLiteral("texto"), QStringLiteral("AREA"),
         QStringLiteral("SELECCIONA EL DESTINATARIO.")},
        {QStringLiteral("t"), QStringLiteral("texto"), QStringLiteral("WORK_ORDER"),
         QStringLiteral("SELECCIONA EL DESTINATARIO.")},
        {QStringLiteral("t"), QStringLiteral("texto"), QStringLiteral("USER"),
         QStringLiteral("SELECCIONA EL DESTINATARIO.")},
    };
    for (const Case &c : cases) {
        typeForm(form, c.title, c.body);
        // Chosen anew for each case, so a value cannot carry over and satisfy the next one.
        form->chooseAudienceType(c.audience);
        send(form);
        EXPECT_EQ(form->errorText(), c.message) << c.audience.toStdString();
        EXPECT_EQ(in<QLabel>(form, QStringLiteral("formError"))->text(), c.message);
        EXPECT_TRUE(isMounted(form));
    }
    // Checked after all the refusals: none of them may have written a row on the way to its
    // message.
    EXPECT_EQ(rows(), 0);
    // Leaving the form publishes nothing and does not tell the shell.
    click(in<QToolButton>(form, QStringLiteral("backButton")));
    EXPECT_EQ(m_stack->depth(), 1);
    // The callback belongs to a publication, so going back must not trigger it.
    EXPECT_EQ(m_changes, 0);
}

TEST_F(AnnouncementPagesTest, SecondListFollowsTheAudienceAndSwitchingForgetsTheValue)
{
    // Needed before the form opens, as the work order list would otherwise have nothing to show.
    addWorkOrder(QStringLiteral("OT-7"), QStringLiteral("PODA NORTE"));
    AnnouncementFormPage *form = showForm();
    ASSERT_NE(form, nullptr);
    auto *values = in<QComboBox>(form, QStringLiteral("audienceValueField"));
    auto *label = in<QLabel>(form, QStringLiteral("audienceValueLabel"));
    auto *audience = in<QComboBox>(form, QStringLiteral("audienceTypeField"));
    EXPECT_TRUE(values->isHidden());
    EXPECT_EQ(audience->currentData().toString(), QStringLiteral("BRANCH"));

    // Joins what the user sees with what is stored, so one comparison covers the text, the data
    // and the order.
    auto entries = [values] {
        QStringList texts;
        for (int i = 0; i < values->count(); ++i)
            texts.append(values->itemText(i) + QStringLiteral("=") + values->itemData(i).toString());
        return texts;
    };
    // Qt sends activated when a user picks an entry, not when code changes the index, so the test
    // emits it by hand to take the same path.
    emit audience->activated(audience->findData(QStringLiteral("AREA")));
    EXPECT_EQ(label->text(), QStringLiteral("ÁREA"));
    // Text and data differ for the last area: the accent is shown, the stored code has none.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("HSE=HSE"), QStringLiteral("MANTENIMIENTO=MANTENIMIENTO"),
                                      QStringLiteral("ALMACÉN=ALMACEN")}));
    emit audience->activated(audience->findData(QStringLiteral("WORK_ORDER")));
    EXPECT_EQ(label->text(), QStringLiteral("OT"));
    // The stored status ASSIGNED is shown as pending, and the data is the work order's id rather
    // than its code.
    EXPECT_EQ(entries(), QStringList{QStringLiteral("OT-7 · OT PENDIENTE · PODA NORTE=wo-OT-7")});
    emit audience->activated(audience->findData(QStringLiteral("USER")));
    EXPECT_EQ(label->text(), QStringLiteral("TRABAJADOR"));
    // Active workers by name; the inactive one is not offered.
    const QStringList workers = entries();
    EXPECT_TRUE(workers.contains(QStringLiteral("ANA PÉREZ=") + m_ana));
    EXPECT_TRUE(workers.contains(QStringLiteral("BETO RUIZ=") + m_beto));
    EXPECT_FALSE(workers.join(QLatin1Char(',')).contains(m_retired));
    // A missing name has index -1 and would pass as the smaller one; the two contains checks above
    // rule that out.
    EXPECT_LT(workers.indexOf(QStringLiteral("ANA PÉREZ=") + m_ana),
              workers.indexOf(QStringLiteral("BETO RUIZ=") + m_beto));
    // No worker is preselected, so an announcement cannot go to the first name by oversight.
    EXPECT_EQ(values->currentIndex(), -1);

    emit values->activated(values->findData(m_beto));
    EXPECT_EQ(form->audienceValue(), m_beto);
    emit audience->activated(audience->findData(QStringLiteral("BRANCH")));
    // If the worker stayed behind after the switch, the row checked below would carry his id with
    // a BRANCH audience.
    EXPECT_TRUE(form->audienceValue().isEmpty());
    EXPECT_TRUE(values->isHidden());

    typeForm(form, QStringLiteral("reunión general"), QStringLiteral("Mañana a las 7 en Bodega"));
    // The form is gone after sending, so it is followed through a guarded pointer and not touched
    // again.
    QPointer<AnnouncementFormPage> watched(form);
    send(form);
    settle(watched);
    EXPECT_EQ(m_stack->depth(), 1);
    const Row row = sql().queryOne(QStringLiteral("SELECT * FROM announcements"));
    // The title is stored in capitals, the body exactly as typed.
    EXPECT_EQ(row.text(QStringLiteral("title")), QStringLiteral("REUNIÓN GENERAL"));
    EXPECT_EQ(row.text(QStringLiteral("body")), QStringLiteral("Mañana a las 7 en Bodega"));
    EXPECT_EQ(row.text(QStringLiteral("audience_type")), QStringLiteral("BRANCH"));
    // The column must be NULL for a whole branch, not empty text.
    EXPECT_TRUE(row.value(QStringLiteral("audience_value")).isNull());
    EXPECT_EQ(m_changes, 1);
    // The list read the new announcement again.
    auto *list = qobject_cast<AdminAnnouncementsPage *>(m_stack->top());
    ASSERT_EQ(cards(list).size(), 1);
    EXPECT_EQ(textOf(cards(list).first(), QStringLiteral("announcementTitle")), QStringLiteral("REUNIÓN GENERAL"));
}

TEST_F(AnnouncementPagesTest, AttachmentLimitsAtTheByteAndThePixel)
{
    AnnouncementFormPage *form = showForm();
    ASSERT_NE(form, nullptr);
    struct Case
    {
        QString path;
        QString error; // empty: accepted
        QString type;
    };
    // Each limit is tried at its last accepted value and one past it: the byte for PDF and image,
    // the pixel for width and for height on their own. The PDFs hold nothing but x, so their
    // content is not examined. The upper-case .PDF must be recognised, or its message would be the
    // one for an unknown type.
    const QList<Case> cases = {
        {file(QStringLiteral("exacto.pdf"), QByteArray(AnnouncementFormPage::kPdfMaxBytes, 'x')), QString(),
         QStringLiteral("PDF")},
        {file(QStringLiteral("grande.PDF"), QByteArray(AnnouncementFormPage::kPdfMaxBytes + 1, 'x')),
         QStringLiteral("EL PDF SUPERA 10 MB."), QString()},
        {image(QStringLiteral("exacta.png"), QSize(40, 40), AnnouncementFormPage::kImageMaxBytes), QString(),
         QStringLiteral("IMAGE")},
        {image(QStringLiteral("pesada.jpg"), QSize(40, 40), AnnouncementFormPage::kImageMaxBytes + 1),
         QStringLiteral("LA IMAGEN SUPERA 5 MB."), QString()},
        {image(QStringLiteral("cuadrada.png"), QSize(1920, 1920)), QString(), QStringLiteral("IMAGE")},
        {image(QStringLiteral("ancha.png"), QSize(1921, 10)),
         QStringLiteral("LA IMAGEN SUPERA 1920 PX. REDÚCELA ANTES DE ADJUNTARLA."), QString()},
        {image(QStringLiteral("alta.jpeg"), QSize(10, 1921)),
         QStringLiteral("LA IMAGEN SUPERA 1920 PX. REDÚCELA ANTES DE ADJUNTARLA."), QString()},
        // A few hundred bytes claiming 40000 × 40000: refused from its header, never decoded.
        {file(QStringLiteral("bomba.png"), pngClaiming(40000, 40000)),
         QStringLiteral("LA IMAGEN SUPERA 1920 PX. REDÚCELA ANTES DE ADJUNTARLA."), QString()},
        {file(QStringLiteral("rota.jpg"), "no es una imagen"), QStringLiteral("NO SE PUDO VALIDAR LA IMAGEN."),
         QString()},
        {file(QStringLiteral("notas.txt"), "hola"),
         QStringLiteral("SOLO SE PUEDEN ADJUNTAR IMÁGENES PNG O JPG Y ARCHIVOS PDF."), QString()},
    };
    auto *attach = in<QPushButton>(form, QStringLiteral("attachmentButton"));
    const QString initialLabel = attach->text();
    EXPECT_EQ(initialLabel, QStringLiteral("ADJUNTAR IMAGEN (MÁX. 5 MB / 1920 PX) O PDF (MÁX. 10 MB)"));
    // The last accepted file and its type, carried from case to case.
    QString kept;
    QString keptType;
    for (const Case &c : cases) {
        // One path for one click; the queue is empty again afterwards, which the cancel at the end
        // depends on.
        m_files->queue = {c.path};
        click(attach);
        EXPECT_EQ(form->errorText(), c.error) << c.path.toStdString();
        if (c.error.isEmpty()) {
            kept = c.path;
            keptType = c.type;
            EXPECT_EQ(attach->text(), fileNameFromPath(c.path));
        }
        // A refused file leaves the one chosen before.
        EXPECT_EQ(form->attachmentPath(), kept) << c.path.toStdString();
        EXPECT_EQ(form->attachmentType(), keptType) << c.path.toStdString();
    }
    EXPECT_EQ(m_files->lastFilters, QStringList{QStringLiteral("Imágenes y PDF (*.pdf *.png *.jpg *.jpeg)")});
    // A cancelled dialog changes nothing.
    click(attach);
    EXPECT_EQ(form->attachmentPath(), kept);
}

TEST_F(AnnouncementPagesTest, PublishingWithAnAttachmentArchivesItOnceAndListsItAsAvailable)
{
    AnnouncementFormPage *form = showForm();
    ASSERT_NE(form, nullptr);
    QPointer<AnnouncementFormPage> watched(form);
    m_files->queue = {image(QStringLiteral("foto obra.jpg"), QSize(800, 600))};
    click(in<QPushButton>(form, QStringLiteral("attachmentButton")));
    ASSERT_TRUE(form->errorText().isEmpty());
    typeForm(form, QStringLiteral("Foto"), QStringLiteral("Así quedó"));
    form->chooseAudienceType(QStringLiteral("USER"));
    form->chooseAudienceValue(m_ana);
    // Two taps while the copy runs publish once.
    auto *sendButton = in<QToolButton>(form, QStringLiteral("sendAnnouncementButton"));
    // Returns while the copy is still running, so the state in between can be checked before
    // events are processed.
    form->save();
    EXPECT_TRUE(form->isPublishing());
    EXPECT_FALSE(sendButton->isEnabled());
    // Goes past the disabled button, so it is the form's own state that has to stop the second
    // publication.
    form->save();
    settle(watched);
    EXPECT_FALSE(watched && isMounted(watched));
    ASSERT_EQ(rows(), 1);
    const Row row = sql().queryOne(QStringLiteral("SELECT * FROM announcements"));
    EXPECT_EQ(row.text(QStringLiteral("attachment_type")), QStringLiteral("IMAGE"));
    EXPECT_EQ(row.text(QStringLiteral("audience_type")), QStringLiteral("USER"));
    EXPECT_EQ(row.text(QStringLiteral("audience_value")), m_ana);
    const QString path = row.text(QStringLiteral("attachment_path"));
    // Not empty when the stored path lies in the archive and the file is there, so the row does
    // not point at the user's original.
    EXPECT_FALSE(archivedFilePath(path).isEmpty());
    const QString name = fileNameFromPath(path);
    // The copy gets a name of two 13-digit numbers and keeps just the extension, so the space in
    // "foto obra.jpg" does not reach the archive.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^comunicado_\\d{13}_\\d{13}\\.jpg$")).match(name).hasMatch())
        << name.toStdString();
    // Exactly one file: the second call must not have left a copy that no row refers to.
    EXPECT_EQ(archived(), QStringList{name});
    EXPECT_EQ(m_changes, 1);
    auto *list = qobject_cast<AdminAnnouncementsPage *>(m_stack->top());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(cards(list).size(), 1);
    EXPECT_EQ(textOf(cards(list).first(), QStringLiteral("announcementAttachment")),
              QStringLiteral("ARCHIVO ADJUNTO DISPONIBLE"));
}

TEST_F(AnnouncementPagesTest, FailedPublicationKeepsTheFormAndLeavesNoCopy)
{
    AnnouncementFormPage *form = showForm();
    ASSERT_NE(form, nullptr);
    const QString picked = file(QStringLiteral("acta.pdf"), "%PDF-1.4 acta");
    m_files->queue = {picked};
    click(in<QPushButton>(form, QStringLiteral("attachmentButton")));
    typeForm(form, QStringLiteral("Acta"), QStringLiteral("Firmada"));

    // A worker of the branch may not publish: the store's refusal is shown.
    store().setCurrentUser(userById(m_ana));
    form->save();
    settle(form);
    EXPECT_EQ(form->errorText(), QStringLiteral("NO TIENES PERMISO PARA PUBLICAR COMUNICADOS EN ESTA SECCIONAL."));
    EXPECT_TRUE(isMounted(form));
    // Sending must be possible again and the text still there, so the user can retry without
    // typing it anew.
    EXPECT_TRUE(in<QToolButton>(form, QStringLiteral("sendAnnouncementButton"))->isEnabled());
    EXPECT_EQ(in<QLineEdit>(form, QStringLiteral("announcementTitleField"))->text(), QStringLiteral("Acta"));
    EXPECT_EQ(rows(), 0);
    // A copy made before the refusal has to be removed again, or the archive would gather files
    // without an announcement.
    EXPECT_TRUE(archived().isEmpty());

    // The chosen file vanished before publishing.
    asSuperAdmin();
    QFile::remove(picked);
    // The same form is used again after its first failure, which also shows that the earlier error
    // does not block a second try.
    form->save();
    settle(form);
    EXPECT_EQ(form->errorText(), QStringLiteral("No se pudo acceder al archivo seleccionado."));
    EXPECT_EQ(rows(), 0);
    // Counts both failed attempts: neither may tell the owner that something changed.
    EXPECT_EQ(m_changes, 0);
}

TEST_F(AnnouncementPagesTest, ShellsShowTheListInPlaceOfTheirPlaceholders)
{
    publish(QStringLiteral("aviso"));
    auto admin = std::make_unique<AdminShell>(m_admin);
    admin->resize(1280, 720);
    admin->show();
    // Lets the pending events run, so the shell is laid out before a section is chosen.
    flush();
    admin->select(4);
    flush();
    auto *list = qobject_cast<AdminAnnouncementsPage *>(admin->currentPage());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(cards(list).size(), 1);
    // A change elsewhere keeps the page and reads the list again.
    publish(QStringLiteral("otro"));
    admin->changed();
    flush();
    // The same pointer as before: a rebuilt page would lose its scroll position and anything open
    // in it.
    EXPECT_EQ(admin->currentPage(), list);
    EXPECT_EQ(cards(list).size(), 2);
    // The admin's shell is destroyed before the worker's is built, so the two never react to the
    // same change.
    admin.reset();
    flush();

    // A worker whose role has this access level gets the announcements section in his own shell.
    const QString role = makeRole(QStringLiteral("Coordinador HSE"), QStringLiteral("LEVEL_1B"));
    const AppUser hse = userById(makeWorker(QStringLiteral("8001"), role));
    auto worker = std::make_unique<WorkerShell>(hse);
    worker->resize(1280, 720);
    worker->show();
    flush();
    worker->selectKey(QStringLiteral("announcements"));
    flush();
    auto *rolePage = qobject_cast<RoleAnnouncementsPage *>(worker->currentPage());
    ASSERT_NE(rolePage, nullptr);
    EXPECT_EQ(rolePage->layout()->contentsMargins(), QMargins(16, 16, 16, 16));
    // The role page wraps a list, so the cards are counted in that inner list; both announcements
    // published above must appear.
    EXPECT_EQ(cards(rolePage->list()).size(), 2);
    worker->changed();
    flush();
    // As in the admin's shell, a change must refresh the page in place and not replace it.
    EXPECT_EQ(worker->currentPage(), rolePage);
}

} // namespace
