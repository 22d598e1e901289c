/*
 * Shows a person's stored record as a grid of labels and values, and sends a note about a wrong
 * datum without touching the record itself. The page's constructor chooses which copy of the
 * person to draw, and recordRows() turns it into text pairs that go straight into labels. The way
 * back starts at observe(), which opens the dialog. The dialog's send() keeps the text and
 * accepts, and the finished handler then passes that text to store(). Only store() writes to the
 * database, under the id of the user given to the page.
 */
#include "screens/worker/worker_profile_page.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/workforce/worker_store.h"
#include "screens/navigation_stack.h"
#include "sync/client/sync_contact.h"
#include "widgets/icons.h"
#include "widgets/page_header.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace ui;

namespace {

// A long word (an e-mail, an address) may break after its dots, at signs,
// dashes and underscores, so a narrow window wraps it instead of cutting it.
QString breakableWords(const QString &text)
{
    // The run counts characters since the last white space and is not reset by an inserted break,
    // so from the 17th character on every listed sign gets one. In "ABCDEFGHIJ-KLMNOPQ-RS" the
    // first dash is character 11 and stays plain, while the second is character 19 and is followed
    // by a break. The break is a zero-width space: invisible, but part of the string, so the
    // result is for display and not for comparing or storing.
    QString out;
    int run = 0;
    for (const QChar c : text) {
        out += c;
        run = c.isSpace() ? 0 : run + 1;
        if (run > 16 && (c == QLatin1Char('@') || c == QLatin1Char('.') || c == QLatin1Char('_')
                         || c == QLatin1Char('-') || c == QLatin1Char('/')))
            out += QChar(0x200B);
    }
    return out;
}

// Blank means empty or white space only. Other text comes back as it was given, its outer spaces
// included.
QString orDash(const QString &text)
{
    return text.trimmed().isEmpty() ? QStringLiteral("—") : text;
}

} // namespace

// ---------------------------------------------------------------------------

ObservationDialog::ObservationDialog(QWidget *anchor)
    : OverlayDialog(anchor)
{
    // The object names set here and below are how style sheets and findChild reach these widgets,
    // so renaming one can break code elsewhere.
    setObjectName(QStringLiteral("observationDialog"));
    QVBoxLayout *content = contentLayout();
    auto *title = new QLabel(QStringLiteral("REPORTAR OBSERVACIÓN"), this);
    title->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 18px;"));
    content->addWidget(title);

    auto *body = new QWidget(this);
    setContentWidth(520);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel(QStringLiteral("INDICA QUÉ DATO DEBE REVISARSE O CORREGIRSE."), body));
    auto *label = new QLabel(QStringLiteral("OBSERVACIÓN *"), body);
    label->setStyleSheet(QStringLiteral("font-size: 11px; color: #5F6F7D;"));
    column->addWidget(label);
    m_text = new QPlainTextEdit(body);
    m_text->setObjectName(QStringLiteral("observationText"));
    // The heights follow the font: with a line spacing of 16 the box is at least 3 * 16 + 14 = 62
    // and at most 7 * 16 + 14 = 126 pixels high. A longer text scrolls inside it.
    const int line = m_text->fontMetrics().lineSpacing();
    m_text->setMinimumHeight(3 * line + 14);
    m_text->setMaximumHeight(7 * line + 14);
    applyUpperCase(m_text);
    column->addWidget(m_text);
    m_error = new QLabel(body);
    m_error->setObjectName(QStringLiteral("observationError"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setStyleSheet(QStringLiteral("color: #BA1A1A; font-size: 12px;"));
    // Hidden, the label takes no room in the column. It appears once send() refuses a text.
    m_error->hide();
    column->addWidget(m_error);
    content->addWidget(body);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("CANCELAR"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *sendButton = new QPushButton(QStringLiteral("ENVIAR"), this);
    sendButton->setObjectName(QStringLiteral("sendObservationButton"));
    connect(sendButton, &QPushButton::clicked, this, [this] { send(); });
    actions->addWidget(cancel);
    actions->addWidget(sendButton);
    content->addLayout(actions);
    m_text->setFocus();
}

// Empty until send() has refused a blank text.
QString ObservationDialog::errorText() const { return m_error->text(); }

void ObservationDialog::send()
{
    // Trimming comes before the check, so a text of spaces and line breaks alone counts as blank
    // and leaves the dialog open for another try.
    const QString text = m_text->toPlainText().trimmed();
    if (text.isEmpty()) {
        m_error->setText(QStringLiteral("ESCRIBE LA OBSERVACIÓN."));
        m_error->show();
        return;
    }
    // Must be set before accept(), because accepting emits finished and the page's handler reads
    // observation() from there.
    m_observation = text;
    accept();
}

// ---------------------------------------------------------------------------

QList<QPair<QString, QString>> WorkerProfilePage::recordRows(const AppUser &p)
{
    // The job role name wins over the manual title, and the fixed text stands in when both are
    // blank. This row therefore needs no dash.
    QString role = p.jobRoleName.trimmed();
    if (role.isEmpty())
        role = p.manualJobTitle.trimmed();
    if (role.isEmpty())
        role = QStringLiteral("SIN CARGO");
    // The area's code is used only when its name is blank. With both blank the row shows a dash.
    QString area = p.areaName.trimmed();
    if (area.isEmpty())
        area = p.areaCode.trimmed();
    // Trimming serves only the test here: an identity number that is not blank is shown as stored,
    // otherwise the user name takes its place.
    QString identity = p.identityNumber;
    if (identity.trimmed().isEmpty())
        identity = p.username;
    // The order of this list is the order of the rows on the page. The last row joins two fields
    // that get their dashes separately, so a name without a phone reads "NAME · —" and a contact
    // with neither reads "— · —".
    return {
        {QStringLiteral("NOMBRE"), orDash(p.fullName)},
        {QStringLiteral("CÉDULA / USUARIO"), orDash(identity)},
        {QStringLiteral("CARGO"), role},
        {QStringLiteral("ÁREA"), orDash(area)},
        {QStringLiteral("EMPRESA"), orDash(p.companyName)},
        {QStringLiteral("SUCURSAL"), orDash(p.branchName)},
        {QStringLiteral("TELÉFONO"), orDash(p.phone)},
        {QStringLiteral("CORREO"), orDash(p.email)},
        {QStringLiteral("DIRECCIÓN"), orDash(p.address)},
        {QStringLiteral("FECHA DE NACIMIENTO"), orDash(p.birthDate)},
        {QStringLiteral("SEXO"), orDash(p.sex)},
        {QStringLiteral("TIPO DE SANGRE"), orDash(p.bloodType)},
        {QStringLiteral("FECHA DE INGRESO"), orDash(p.hireDate)},
        {QStringLiteral("TIPO DE CONTRATO"), orDash(p.contractType)},
        {QStringLiteral("EPS"), orDash(p.eps)},
        {QStringLiteral("ARL"), orDash(p.arl)},
        {QStringLiteral("CONTACTO DE EMERGENCIA"),
         orDash(p.emergencyName) + QStringLiteral(" · ") + orDash(p.emergencyPhone)},
    };
}

WorkerProfilePage::WorkerProfilePage(const AppUser &user, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    setObjectName(QStringLiteral("workerProfilePage"));
    // Starts as the caller's copy, which remains what is drawn if the database has no match or
    // throws.
    AppUser person = user;
    QString failure;
    try {
        LocalDatabase &db = LocalDatabase::instance();
        // The database's current user is preferred when it is the same person. Otherwise the
        // person is looked up by id, and an empty result leaves the caller's copy in place.
        if (db.currentUser() && db.currentUser()->id == user.id) {
            person = *db.currentUser();
        } else if (std::optional<AppUser> stored = db.auth().getActiveUserById(user.id, false)) {
            person = *stored;
        }
    } catch (const std::exception &error) {
        // The error is kept as text because the column does not exist yet. It is added above the
        // card further down, and the record is still drawn.
        failure = cleanError(error);
    }

    QVBoxLayout *column = scrollingColumn(this, 12);
    // The widget the column is laid out on, used as parent for what goes into it. The column must
    // already be installed on a widget, otherwise this is null.
    QWidget *body = column->parentWidget();

    auto *observeButton = outlinedButton(QStringLiteral("HACER OBSERVACIÓN"));
    observeButton->setObjectName(QStringLiteral("observeButton"));
    icons::setButtonIcon(observeButton, QStringLiteral("rate_review"), theme::primary);
    connect(observeButton, &QPushButton::clicked, this, [this] { observe(); });
    column->addWidget(new PageHeader(QStringLiteral("MI INFORMACIÓN"), observeButton, body));
    column->addWidget(greyText(QStringLiteral("ESTA INFORMACIÓN ES CARGADA POR PERSONAL AUTORIZADO. "
                                              "PUEDES REPORTAR CUALQUIER DATO INCORRECTO, PERO NO "
                                              "MODIFICARLO DIRECTAMENTE."),
                               body));
    if (!failure.isEmpty())
        column->addWidget(failureLine(failure, body));

    QVBoxLayout *inside = nullptr;
    QFrame *frame = card(&inside, body);
    auto *grid = new QGridLayout;
    // The same 165 as the fixed width of the name labels below, so the values line up whatever the
    // label's length. The stretch gives the remaining width to the values.
    grid->setColumnMinimumWidth(0, 165);
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(16);
    int row = 0;
    for (const auto &[label, value] : recordRows(person)) {
        auto *name = new QLabel(label, frame);
        name->setFixedWidth(165);
        name->setWordWrap(true);
        name->setStyleSheet(QStringLiteral("color: #5F6F7D; font-weight: 700; font-size: 11px;"));
        auto *text = new QLabel(breakableWords(value), frame);
        text->setObjectName(QStringLiteral("recordValue"));
        // The values are data, and a QLabel would otherwise guess the format and could render text
        // that looks like markup.
        text->setTextFormat(Qt::PlainText);
        text->setProperty("recordLabel", label);
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("font-weight: 700;"));
        grid->addWidget(name, row, 0, Qt::AlignTop);
        grid->addWidget(text, row, 1, Qt::AlignTop);
        ++row;
    }
    inside->addLayout(grid);
    column->addWidget(frame);
    column->addStretch(1);
}

void WorkerProfilePage::observe()
{
    // One dialog at a time. The pointer is a QPointer, so it turns null when the closed dialog is
    // deleted and the next call opens a new one.
    if (m_dialog)
        return;
    m_dialog = new ObservationDialog(this);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The handler holds its own guarded pointer, so it reads the dialog that finished, and does
    // nothing if that dialog is already gone.
    QPointer<ObservationDialog> dialog = m_dialog;
    connect(m_dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (!dialog || result != QDialog::Accepted)
            return;
        const QString text = dialog->observation();
        if (!text.isEmpty())
            store(text);
    });
    // open() returns at once instead of waiting for an answer. The result arrives through the
    // finished handler, which is why it is connected first.
    m_dialog->open();
}

void WorkerProfilePage::store(const QString &text)
{
    // The write comes first, and a failure returns before the success message can be reached.
    try {
        LocalDatabase::instance().workers().addWorkerObservation(m_user.id, text);
    } catch (const std::exception &error) {
        showSnack(this, cleanError(error), true);
        return;
    }
    // By now the observation is stored. The condition concerns only the message, which is left out
    // when the page is no longer on screen.
    if (isMounted(this) && isVisible())
        SnackBar::show(this, SyncContact::actionText(QStringLiteral("OBSERVACIÓN ENVIADA."),
                                                     QStringLiteral("OBSERVACIÓN GUARDADA EN ESTE EQUIPO.")), 4000);
}
