/*
 * Collects the title, text, audience and optional attachment of a new announcement and publishes
 * it. The audience is held in m_audienceType and m_audienceValue, with the two drop-downs kept in
 * step by the choose methods and fillValues(). An attachment is checked when chosen but copied to
 * the archive during save(), off the event loop. save() is a coroutine: it validates, waits for
 * the copy, stores the announcement, emits published() and closes the page, in that order.
 * Problems reach the person through setError(), and the form then stays open.
 */
#include "screens/announcements/announcement_form_page.h"

#include "base/errors.h"
#include "data/announcements/announcement_store.h"
#include "data/local_database.h"
#include "data/workforce/worker_store.h"
#include "data/workorders/work_order_store.h"
#include "platform/platform_services.h"
#include "screens/navigation_stack.h"
#include "sync/files/file_archive.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/wrapping_button.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kAttachLabel = QStringLiteral("ADJUNTAR IMAGEN (MÁX. 5 MB / 1920 PX) O PDF (MÁX. 10 MB)");
const QString kRequired = QStringLiteral("TÍTULO Y CONTENIDO SON OBLIGATORIOS.");
const QString kChooseAudience = QStringLiteral("SELECCIONA EL DESTINATARIO.");
const QString kPdfTooLarge = QStringLiteral("EL PDF SUPERA 10 MB.");
const QString kImageTooLarge = QStringLiteral("LA IMAGEN SUPERA 5 MB.");
const QString kImageTooWide = QStringLiteral("LA IMAGEN SUPERA 1920 PX. REDÚCELA ANTES DE ADJUNTARLA.");
const QString kImageUnreadable = QStringLiteral("NO SE PUDO VALIDAR LA IMAGEN.");
const QString kUnsupported = QStringLiteral("SOLO SE PUEDEN ADJUNTAR IMÁGENES PNG O JPG Y ARCHIVOS PDF.");
const QString kNoBranch = QStringLiteral("TU USUARIO NO TIENE UNA SUCURSAL ASIGNADA.");

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("fieldLabel"));
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700; color: %1;")
                             .arg(theme::muted.name()));
    return label;
}

// The archived copy, or the failure's message: a future hands on only
// QException failures, so the message travels as a value.
struct ArchivedCopy
{
    QString path;
    QString error;
};

// Copies the chosen file into the archive (run off the event loop).
ArchivedCopy archiveAttachment(QString path, QString preferredName)
{
    // No exception may leave this function, as it runs through QtConcurrent. On failure the path
    // is empty and the error is set.
    try {
        return {archiveFile(path, QStringLiteral("announcements"), preferredName), QString()};
    } catch (const std::exception &failure) {
        return {QString(), ui::cleanError(failure)};
    }
}

} // namespace

// Loads the choices first and builds the widgets afterwards. An error met while loading is kept in
// m_error, because the label that shows it does not exist yet.
AnnouncementFormPage::AnnouncementFormPage(const AppUser &user, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    setObjectName(QStringLiteral("announcementFormPage"));
    // A QWidget subclass does not paint a style sheet background without this attribute. The rule
    // below names the object, so the colour is not applied to the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#announcementFormPage { background: %1; }")
                      .arg(theme::pageBackground.name()));

    // --- The lists of the second drop-down ---
    if (!m_user.branchId.isEmpty()) {
        // A store failure does not stop the form from opening: the entries read so far stay and
        // the message is shown. Work orders are read first, so they remain available if reading
        // the workers fails.
        try {
            LocalDatabase &db = LocalDatabase::instance();
            for (const WorkOrder &order : db.workOrders().getWorkOrders(m_user.branchId))
                m_workOrders.append({order.id, order.displayNumber() + QStringLiteral(" · ") + order.title});
            QList<WorkerDetails> workers = db.workers().getWorkers(m_user.branchId, false);
            // Sorted by name for the drop-down; workers with the same name keep the order in which
            // the store gave them.
            std::stable_sort(workers.begin(), workers.end(),
                             [](const WorkerDetails &a, const WorkerDetails &b) {
                                 return a.fullName < b.fullName;
                             });
            // Inactive workers are left out, so they cannot be picked as recipients.
            for (const WorkerDetails &worker : std::as_const(workers))
                if (worker.isActive)
                    m_workers.append({worker.id, worker.fullName});
        } catch (const std::exception &failure) {
            m_error = ui::cleanError(failure);
        }
    } else {
        m_error = kNoBranch;
    }

    // --- App bar ---
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QHBoxLayout *barRow = nullptr;
    QToolButton *back = nullptr;
    QFrame *bar = ui::appBar(this, &barRow, &back, 12);
    connect(back, &QToolButton::clicked, this, [this] { closePage(this); });
    auto *heading = new QLabel(QStringLiteral("NUEVO COMUNICADO"), bar);
    heading->setObjectName(QStringLiteral("formTitle"));
    heading->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 17px;"));
    barRow->addWidget(heading, 1);
    m_send = new QToolButton(bar);
    m_send->setObjectName(QStringLiteral("sendAnnouncementButton"));
    m_send->setIcon(icons::icon(QStringLiteral("send"), theme::primary));
    m_send->setIconSize(QSize(24, 24));
    m_send->setToolTip(QStringLiteral("PUBLICAR"));
    m_send->setAutoRaise(true);
    // save() starts running at once and continues by itself after its first wait, so the returned
    // task can be dropped here.
    connect(m_send, &QToolButton::clicked, this, [this] { save(); });
    barRow->addWidget(m_send);
    outer->addWidget(bar);

    // --- Form ---
    auto *form = new QWidget;
    auto *fields = new QVBoxLayout(form);
    fields->setContentsMargins(20, 18, 20, 18);
    fields->setSpacing(8);

    fields->addWidget(caption(QStringLiteral("TÍTULO *"), form));
    m_title = new QLineEdit(form);
    m_title->setObjectName(QStringLiteral("announcementTitleField"));
    fields->addWidget(m_title);

    fields->addWidget(caption(QStringLiteral("CONTENIDO *"), form));
    m_body = new QPlainTextEdit(form);
    m_body->setObjectName(QStringLiteral("announcementBodyField"));
    // Five to ten text lines high plus 16 pixels, whatever the font: a line spacing of 17 gives
    // 101 to 186 pixels.
    const int line = m_body->fontMetrics().lineSpacing();
    m_body->setMinimumHeight(5 * line + 16);
    m_body->setMaximumHeight(10 * line + 16);
    fields->addWidget(m_body);

    fields->addWidget(caption(QStringLiteral("DESTINATARIOS"), form));
    m_audience = new QComboBox(form);
    m_audience->setObjectName(QStringLiteral("audienceTypeField"));
    // The second argument is the code that is stored and compared in fillValues() and save(); the
    // first is just the visible text.
    m_audience->addItem(QStringLiteral("TODA LA SUCURSAL"), QStringLiteral("BRANCH"));
    m_audience->addItem(QStringLiteral("ÁREA"), QStringLiteral("AREA"));
    m_audience->addItem(QStringLiteral("CUADRILLA / OT"), QStringLiteral("WORK_ORDER"));
    m_audience->addItem(QStringLiteral("TRABAJADOR ESPECÍFICO"), QStringLiteral("USER"));
    // activated is emitted for a person's choice and not for setCurrentIndex(), so
    // chooseAudienceType() can move the index without being called again.
    connect(m_audience, &QComboBox::activated, this,
            [this](int index) { chooseAudienceType(m_audience->itemData(index).toString()); });
    fields->addWidget(m_audience);

    m_valueLabel = caption(QString(), form);
    m_valueLabel->setObjectName(QStringLiteral("audienceValueLabel"));
    fields->addWidget(m_valueLabel);
    m_value = new QComboBox(form);
    m_value->setObjectName(QStringLiteral("audienceValueField"));
    // The placeholder is seen while the index is -1, the state fillValues() leaves when no value
    // has been chosen.
    m_value->setPlaceholderText(QStringLiteral("SELECCIONA…"));
    connect(m_value, &QComboBox::activated, this,
            [this](int index) { chooseAudienceValue(m_value->itemData(index).toString()); });
    fields->addWidget(m_value);

    // The label, and a chosen file's name in its place, wrap to the form's width.
    m_attach = new WrappingButton(kAttachLabel, form);
    m_attach->setObjectName(QStringLiteral("attachmentButton"));
    m_attach->setProperty("variant", QStringLiteral("outlined"));
    m_attach->setCursor(Qt::PointingHandCursor);
    m_attach->setIcon(icons::icon(QStringLiteral("attach_file"), theme::primary));
    connect(m_attach, &QPushButton::clicked, this, &AnnouncementFormPage::pickAttachment);
    fields->addSpacing(6);
    fields->addWidget(m_attach, 0, Qt::AlignLeft);

    QLabel *note = ui::text(
        QStringLiteral("EL COMUNICADO SE MOSTRARÁ 7 DÍAS EN INICIO Y LUEGO QUEDARÁ EN EL HISTORIAL."),
        QStringLiteral("muted"), QStringLiteral("expiryNote"), form);
    note->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::muted.name()));
    fields->addWidget(note);

    m_errorLabel = new QLabel(form);
    m_errorLabel->setObjectName(QStringLiteral("formError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(
        QStringLiteral("font-weight: 700; color: %1;").arg(theme::error.name()));
    fields->addWidget(m_errorLabel);
    fields->addStretch(1);

    outer->addWidget(ui::scrollArea(form, this), 1);
    // These two calls need the finished widgets: the first fills or hides the second drop-down,
    // the second shows an error kept from loading.
    fillValues();
    setError(m_error);
}

// Keeps m_error and the label in step. An empty text hides the label, so it takes no room in the
// form.
void AnnouncementFormPage::setError(const QString &error)
{
    m_error = error;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
}

// Rebuilds the second drop-down from m_audienceType. A type without a list of its own, such as
// BRANCH, leaves the label empty, and that hides both the caption and the field.
void AnnouncementFormPage::fillValues()
{
    m_value->clear();
    QString label;
    if (m_audienceType == QLatin1String("AREA")) {
        label = QStringLiteral("ÁREA");
        m_value->addItem(QStringLiteral("HSE"), QStringLiteral("HSE"));
        m_value->addItem(QStringLiteral("MANTENIMIENTO"), QStringLiteral("MANTENIMIENTO"));
        // The visible text has an accent and the stored value has none; recipients are matched on
        // values, so the two must not be mixed up.
        m_value->addItem(QStringLiteral("ALMACÉN"), QStringLiteral("ALMACEN"));
    } else if (m_audienceType == QLatin1String("WORK_ORDER")) {
        label = QStringLiteral("OT");
        for (const auto &[id, text] : std::as_const(m_workOrders))
            m_value->addItem(text, id);
    } else if (m_audienceType == QLatin1String("USER")) {
        label = QStringLiteral("TRABAJADOR");
        for (const auto &[id, name] : std::as_const(m_workers))
            m_value->addItem(name, id);
    }
    // Selects the entry whose data equals m_audienceValue. When nothing is chosen findData() gives
    // -1, which also undoes a selection the combo box may have made itself while entries were
    // added.
    m_value->setCurrentIndex(m_value->findData(m_audienceValue));
    m_valueLabel->setText(label);
    m_valueLabel->setVisible(!label.isEmpty());
    m_value->setVisible(!label.isEmpty());
}

// Changes the kind of recipient, from the drop-down or from a direct call. After a change to AREA
// three entries are offered and none is selected, so save() asks for a recipient until one is
// picked.
void AnnouncementFormPage::chooseAudienceType(const QString &type)
{
    m_audienceType = type;
    // A value belongs to one type: a work order's id means nothing as a worker. It is cleared
    // before fillValues() looks it up.
    m_audienceValue.clear();
    const int index = m_audience->findData(type);
    if (index >= 0 && m_audience->currentIndex() != index)
        m_audience->setCurrentIndex(index);
    fillValues();
}

// Records the recipient and, when called from code, moves the drop-down to it as well. After a
// person's choice the index already matches and is left alone.
void AnnouncementFormPage::chooseAudienceValue(const QString &value)
{
    m_audienceValue = value;
    const int index = m_value->findData(value);
    if (m_value->currentIndex() != index)
        m_value->setCurrentIndex(index);
}

void AnnouncementFormPage::pickAttachment()
{
    // The attachment's path and type must not change while save() is copying the file. The
    // disabled button covers clicks; this covers direct calls.
    if (m_publishing)
        return;
    try {
        const QString path = platform::fileSelector().openFile(
            QStringLiteral("ADJUNTAR ARCHIVO"),
            {QStringLiteral("Imágenes y PDF (*.pdf *.png *.jpg *.jpeg)")});
        // A cancelled dialog changes nothing, so an attachment chosen earlier stays.
        if (path.trimmed().isEmpty())
            return;
        useAttachment(path);
    } catch (const std::exception &failure) {
        setError(ui::cleanError(failure));
    }
}

// Checks a file and takes it as the attachment. The tests run from cheap to costly: extension,
// size in bytes, picture dimensions, decoding. The members are set after the last test, so a
// refused file leaves the earlier attachment in place.
void AnnouncementFormPage::useAttachment(const QString &path)
{
    const QString name = fileNameFromPath(path);
    // The text after the last dot counts, in lower case: "acta.final.PDF" gives "pdf". A name
    // without a dot gives an empty extension and is refused as unsupported.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    const bool pdf = extension == QLatin1String("pdf");
    const bool image = extension == QLatin1String("png") || extension == QLatin1String("jpg") ||
                       extension == QLatin1String("jpeg");
    if (!pdf && !image) {
        setError(kUnsupported);
        return;
    }
    const qint64 size = QFileInfo(path).size();
    // The limit depends on the kind of file, and a file of exactly the limit is accepted.
    if (size > (pdf ? kPdfMaxBytes : kImageMaxBytes)) {
        setError(pdf ? kPdfTooLarge : kImageTooLarge);
        return;
    }
    if (image) {
        // The size comes from the header; only a picture within the limit is
        // decoded, so a small file claiming huge dimensions costs nothing.
        QImageReader reader(path);
        const QSize pixels = reader.size();
        // No valid size means that the reader could not make out the picture's dimensions, so the
        // limit below could not be tested.
        if (!pixels.isValid()) {
            setError(kImageUnreadable);
            return;
        }
        // Width and height are held to the limit separately, so a tall, narrow picture is refused
        // just like a wide one.
        if (pixels.width() > kImageMaxPixels || pixels.height() > kImageMaxPixels) {
            setError(kImageTooWide);
            return;
        }
        // A readable header does not prove that the rest of the picture is intact, so it is
        // decoded once and the result is thrown away.
        if (reader.read().isNull()) {
            setError(kImageUnreadable);
            return;
        }
    }
    // The original path is kept and nothing is copied yet, so an abandoned form puts no file in
    // the archive.
    m_attachmentPath = path;
    m_attachmentType = pdf ? QStringLiteral("PDF") : QStringLiteral("IMAGE");
    m_attach->setText(name);
    setError(QString());
}

// Marks a publication as running. The flag is what save() and pickAttachment() test; the disabled
// buttons show the same state to the person.
void AnnouncementFormPage::setPublishing(bool publishing)
{
    m_publishing = publishing;
    m_send->setEnabled(!publishing);
    m_attach->setEnabled(!publishing);
}

// Publishes the announcement. The code up to the wait runs within the click; the rest resumes from
// the event loop, when the page may no longer exist.
QCoro::Task<> AnnouncementFormPage::save()
{
    // The event loop runs during the copy, so a second call could arrive then and publish the
    // announcement twice.
    if (m_publishing)
        co_return;
    // Both texts are copied before the wait, so later typing does not reach this publication. The
    // blank test uses trimmed text, but they are passed on as typed.
    const QString title = m_title->text();
    const QString body = m_body->toPlainText();
    if (title.trimmed().isEmpty() || body.trimmed().isEmpty()) {
        setError(kRequired);
        co_return;
    }
    if (m_audienceType != QLatin1String("BRANCH") && m_audienceValue.isEmpty()) {
        setError(kChooseAudience);
        co_return;
    }
    if (m_user.branchId.isEmpty()) {
        setError(kNoBranch);
        co_return;
    }
    // Taken before the wait: afterwards it is the one way to learn whether the page was destroyed.
    QPointer<AnnouncementFormPage> guard(this);
    setPublishing(true);
    QString copy;
    try {
        if (!m_attachmentPath.isEmpty()) {
            // The time in milliseconds makes the preferred name differ between publications, as in
            // comunicado_1700000000000.
            const QString preferred =
                QStringLiteral("comunicado_") + QString::number(QDateTime::currentMSecsSinceEpoch());
            // The path and name are passed by value, so the worker thread does not touch the page
            // or its members.
            QFuture<ArchivedCopy> copying =
                QtConcurrent::run(archiveAttachment, m_attachmentPath, preferred);
            const ArchivedCopy archived = co_await copying;
            copy = archived.path;
            // This test must come before the first use of a member after the wait.
            if (!guard || !isMounted(guard)) {
                // The page was left meanwhile: nothing is published.
                if (!copy.isEmpty())
                    QFile::remove(copy);
                co_return;
            }
            // Turned back into an exception so that a failed copy and a failed store call end in
            // the same handler below.
            if (!archived.error.isEmpty())
                throw std::runtime_error(archived.error.toStdString());
        }
        LocalDatabase::instance().announcements().createAnnouncement(
            m_user.branchId, title, body, m_audienceType, m_audienceValue, copy,
            copy.isEmpty() ? QString() : m_attachmentType);
    } catch (const std::exception &failure) {
        // A copy made for a publication that failed is not left behind.
        if (!copy.isEmpty())
            QFile::remove(copy);
        if (guard) {
            // The form becomes usable again with its contents intact, so the person can correct
            // the problem and send once more.
            setPublishing(false);
            setError(ui::cleanError(failure));
        }
        co_return;
    }
    setError(QString());
    // Emitted before closing, because the page that opened the form learns from this signal
    // whether to reload. m_publishing stays set, so a further save() while the page closes does
    // nothing.
    emit published();
    closePage(this);
}
