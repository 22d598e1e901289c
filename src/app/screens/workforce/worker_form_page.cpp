/*
 * Builds the page that adds or edits a worker and writes the result to the local database. The
 * constructor loads roles, documents, qualifications and covered tasks into members; text fields
 * hold their own values, while chips, switches and picked PDFs live in members. The documents and
 * tasks cards are torn down and rebuilt from those members after a change. Pickers and dialogs run
 * while other events are still handled, so code that continues after them first checks through a
 * QPointer that the page still exists. save() validates, copies the picked PDFs and stores
 * everything in one transaction.
 */
#include "screens/workforce/worker_form_page.h"

#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "data/organization/job_structure_store.h"
#include "data/organization/organization_store.h"
#include "data/workforce/covered_task_store.h"
#include "data/workforce/worker_store.h"
#include "models/display_format.h"
#include "models/worker_qualifications.h"
#include "platform/platform_services.h"
#include "screens/navigation_stack.h"
#include "screens/organization/flow_layout.h"
#include "sync/files/file_archive.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"
#include "widgets/picker_field.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QButtonGroup>
#include <QCalendarWidget>

#include "widgets/date_picker.h"
#include <QCheckBox>
#include <QDate>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Width in pixels from which a PairRow puts its two fields side by side; at 619 they are stacked,
// at 620 they share a row.
constexpr int kPairWidth = 620;
// Below this page width the save button drops its text and keeps the icon and tooltip.
constexpr int kWideSaveButton = 600;
// Limits of the date pickers. The lower one holds for both date fields, the upper one just for the
// hire date, since the birth date ends today.
const QDate kFirstDate(1940, 1, 1);
const QDate kLastDate(2100, 1, 1);

// Returns the frame and hands back its layout through the reference, so the caller adds fields to
// one and places the other. The frame has no parent until it is added to a layout.
QFrame *card(const QString &title, QVBoxLayout *&layout)
{
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("workerFormCard"));
    // The selector names the object because QLabel is itself a QFrame: a plain QFrame rule would
    // draw the border around every caption inside the card as well.
    frame->setStyleSheet(QStringLiteral("QFrame#workerFormCard { background: white; border: 1px "
                                        "solid #D5E3EF; border-radius: 14px; }"));
    layout = new QVBoxLayout(frame);
    layout->addWidget(ui::title(title, frame));
    return frame;
}

// A labelled field: caption above, the control, an optional note under it.
QWidget *labelled(const QString &caption, QWidget *control, const QString &noteText = QString())
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto *label = new QLabel(caption, box);
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700; color: #5F6F7D;"));
    layout->addWidget(label);
    // From here the box owns the control, so callers can pass in controls made without a parent.
    control->setParent(box);
    layout->addWidget(control);
    if (!noteText.isEmpty())
        layout->addWidget(ui::note(noteText, box));
    // Beside a taller field (one with a note), the caption and the control
    // stay at the top, level with their neighbour's.
    layout->addStretch(1);
    return box;
}

QLineEdit *upperField(const QString &objectName, const QString &value)
{
    // Made without a parent; labelled() gives it one when the field is placed.
    auto *edit = new QLineEdit;
    edit->setObjectName(objectName);
    applyUpperCase(edit);
    edit->setText(value);
    // Filled before anyone types in it, it shows where its text begins.
    edit->setCursorPosition(0);
    return edit;
}

// Choice chips: the one whose value equals the current value is checked;
// tapping one sets the value to it. The group is exclusive, so a tap on the
// checked chip keeps it checked: a choice once made cannot be cleared.
QWidget *chips(const QStringList &labels, const QStringList &values, QString &current,
               const QString &objectPrefix)
{
    // `labels` and `values` run in parallel and need the same length, the index doubling as the
    // button id. `current` is kept by reference in the click handler, so it must outlive the row;
    // the callers pass members of the page that owns the chips.
    auto *row = new QWidget;
    auto *layout = new FlowLayout(row, 6);
    auto *group = new QButtonGroup(row);
    group->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto *chip = new QPushButton(labels.at(i), row);
        chip->setObjectName(objectPrefix + values.at(i));
        chip->setCheckable(true);
        // A value that matches no chip leaves them all unchecked and is itself left alone until a
        // chip is tapped.
        chip->setChecked(current == values.at(i));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCursor(Qt::PointingHandCursor);
        group->addButton(chip, i);
        layout->addWidget(chip);
    }
    // idClicked comes from clicks and not from setChecked(), so building the row does not write to
    // `current`. A tap on "HOMBRE", id 0, stores the value "Hombre".
    QObject::connect(group, &QButtonGroup::idClicked, row,
                     [values, &current](int id) { current = values.at(id); });
    return row;
}

// The searchable check list of the branch's catalog.
std::optional<QSet<QString>> askCoveredTasks(QWidget *anchor,
                                             const QList<CoveredTaskCatalogItem> &catalog,
                                             const QSet<QString> &selectedIds)
{
    // The dialog works on a copy of the selection and returns it on accept. An empty optional
    // means cancelled, while an empty set means that every task was unticked.
    OverlayDialog dialog(anchor);
    dialog.setObjectName(QStringLiteral("coveredTasksDialog"));
    auto *body = new QWidget(&dialog);
    body->setFixedWidth(760);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ui::title(QStringLiteral("TAREAS CUBIERTAS DEL TRABAJADOR"), body));
    auto *search = new QLineEdit(body);
    search->setObjectName(QStringLiteral("coveredTasksSearch"));
    search->setPlaceholderText(QStringLiteral("BUSCAR POR CÓDIGO O NOMBRE"));
    layout->addWidget(search);
    auto *list = new QListWidget(body);
    list->setObjectName(QStringLiteral("coveredTasksList"));
    list->setMinimumHeight(360);
    layout->addWidget(list, 1);
    auto *none = new QLabel(QStringLiteral("NO HAY TAREAS QUE COINCIDAN CON LA BÚSQUEDA."), body);
    none->setObjectName(QStringLiteral("coveredTasksNone"));
    none->setAlignment(Qt::AlignCenter);
    layout->addWidget(none);
    auto *count = new QLabel(body);
    count->setObjectName(QStringLiteral("coveredTasksCount"));
    count->setStyleSheet(QStringLiteral("font-weight: 700;"));
    layout->addWidget(count);

    // Shared because the lambdas capture by value: filling, ticking and the final return must all
    // see one set. It is kept apart from the list items, so ticks survive when a search removes
    // their rows.
    auto selected = std::make_shared<QSet<QString>>(selectedIds);
    const auto fill = [=] {
        const QString q = search->text().trimmed().toUpper();
        // Setting up an item changes it while it is already in the list, which would emit
        // itemChanged. The id is set before the check state, so the handler below would see an
        // unticked row and drop that task from the selection.
        const QSignalBlocker block(list);
        list->clear();
        for (const CoveredTaskCatalogItem &item : catalog) {
            // Keeps items whose code or name contains the search text, ignoring case. Blank search
            // text matches the whole catalog.
            if (!q.isEmpty() && !item.code.toUpper().contains(q) && !item.name.toUpper().contains(q))
                continue;
            auto *row = new QListWidgetItem(item.code + QStringLiteral("\n") + item.name, list);
            row->setData(Qt::UserRole, item.id);
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            row->setCheckState(selected->contains(item.id) ? Qt::Checked : Qt::Unchecked);
        }
        none->setVisible(list->count() == 0);
        list->setVisible(list->count() > 0);
        // Counts the selection rather than the rows, so ticked tasks hidden by the search are
        // included.
        count->setText(display_format::countText(selected->size(),
                                                 QStringLiteral("TAREA SELECCIONADA"),
                                                 QStringLiteral("TAREAS SELECCIONADAS")));
    };
    QObject::connect(search, &QLineEdit::textChanged, &dialog, fill);
    // Runs for ticks made by the person. It updates the shared set and the count without
    // refilling, so the list keeps its scroll position.
    QObject::connect(list, &QListWidget::itemChanged, &dialog, [=](QListWidgetItem *item) {
        const QString id = item->data(Qt::UserRole).toString();
        if (item->checkState() == Qt::Checked)
            selected->insert(id);
        else
            selected->remove(id);
        count->setText(display_format::countText(selected->size(),
                                                 QStringLiteral("TAREA SELECCIONADA"),
                                                 QStringLiteral("TAREAS SELECCIONADAS")));
    });
    fill();

    auto *cancel = ui::outlinedButton(QStringLiteral("CANCELAR"), body);
    cancel->setObjectName(QStringLiteral("cancelCoveredTasks"));
    auto *confirm = ui::filledButton(QStringLiteral("GUARDAR SELECCIÓN"), body);
    confirm->setObjectName(QStringLiteral("saveCoveredTasks"));
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    layout->addLayout(actions);
    dialog.contentLayout()->addWidget(body);
    // The dialog lives on the stack and exec() waits for it, so the set is copied out before the
    // widgets are destroyed.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return *selected;
}

} // namespace


namespace {

// These texts are both the chip labels and the values stored as qualifications. Rewording one
// makes records with the old text unknown to the list: the role groups then show it as an earlier
// record, the licence group shows no chip for it.
const QStringList kLicenseCategories = {
    QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("B1"), QStringLiteral("B2"),
    QStringLiteral("B3"), QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3")};
const QStringList kHeightRoles = {
    QStringLiteral("TRABAJADOR AUTORIZADO"), QStringLiteral("AYUDANTE DE SEGURIDAD"),
    QStringLiteral("COORDINADOR DE TRABAJO EN ALTURAS"), QStringLiteral("ADMINISTRADOR DEL PROGRAMA"),
    QStringLiteral("PERSONA CALIFICADA")};
const QStringList kConfinedRoles = {
    QStringLiteral("TRABAJADOR ENTRANTE"), QStringLiteral("VIGÍA"), QStringLiteral("SUPERVISOR"),
    QStringLiteral("RESPONSABLE DEL DISEÑO Y ADMINISTRACIÓN DEL PROGRAMA")};

// Shown by save() when a group is switched on but has nothing chosen, or has neither a newly
// picked PDF nor a stored certificate.
const QString kLicenseMessage =
    QStringLiteral("Para Conductor selecciona al menos una categoría y adjunta el certificado PDF.");
const QString kHeightsMessage = QStringLiteral(
    "Para Trabajo en Alturas selecciona al menos un rol y adjunta el certificado PDF.");
const QString kConfinedMessage = QStringLiteral(
    "Para Espacios Confinados selecciona al menos un rol y adjunta el certificado PDF.");

// "OTRO:<NAME>" without its marker, as the lists show the type.
QString shownType(const QString &type)
{
    QString text = type;
    // The 5 below is the length of "OTRO:". "OTRO:SOLDADURA" becomes "SOLDADURA", and a type
    // without the marker, such as "ALTURAS", passes unchanged.
    const qsizetype at = text.indexOf(QStringLiteral("OTRO:"));
    if (at >= 0)
        text.remove(at, 5);
    return text;
}

void clearLayout(QLayout *layout)
{
    // takeAt() hands over the item, so it has to be deleted here. Deleting an item does not delete
    // its widget, which is why the two are handled separately.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, so the widget is hidden first; otherwise the old
            // controls would stay on screen beside the rebuilt ones for a moment.
            widget->hide();
            widget->deleteLater();
        }
        // A nested layout is its own item: it is emptied first, then the delete below frees the
        // layout itself.
        if (QLayout *child = item->layout())
            clearLayout(child);
        delete item;
    }
}

QPushButton *chipButton(const QString &text, const QString &objectName, bool checked,
                        QWidget *parent)
{
    // Unlike the chips made by chips(), these join no exclusive group, so several can be checked
    // at once and a checked one can be cleared.
    auto *chip = new QPushButton(text, parent);
    chip->setObjectName(objectName);
    chip->setCheckable(true);
    chip->setChecked(checked);
    chip->setProperty("variant", QStringLiteral("chip"));
    chip->setCursor(Qt::PointingHandCursor);
    return chip;
}

// The name and the picked PDF of another certificate.
class OtherCertificateDialog : public OverlayDialog
{
public:
    // The picker comes in as a function, so the dialog uses the page's own pickPdf() with its
    // check of the file extension.
    OtherCertificateDialog(QWidget *anchor, std::function<std::optional<QString>()> pickPdf)
        : OverlayDialog(anchor)
    {
        setObjectName(QStringLiteral("otherCertificateDialog"));
        auto *body = new QWidget(this);
        body->setFixedWidth(520);
        auto *layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(ui::title(QStringLiteral("AGREGAR CERTIFICADO"), body));
        layout->addWidget(ui::note(QStringLiteral("NOMBRE DEL CERTIFICADO *"), body));
        m_name = new UpperCaseLineEdit(body);
        m_name->setObjectName(QStringLiteral("certificateName"));
        layout->addWidget(m_name);
        m_pdf = ui::outlinedButton(QStringLiteral("SELECCIONAR PDF"), body);
        m_pdf->setObjectName(QStringLiteral("certificatePdf"));
        m_pdf->setIcon(icons::icon(QStringLiteral("description"), QColor(0x35, 0x6F, 0x9F)));
        layout->addWidget(m_pdf, 0, Qt::AlignLeft);
        m_error = new QLabel(body);
        m_error->setObjectName(QStringLiteral("certificateError"));
        m_error->setStyleSheet(QStringLiteral("color: #BA1A1A;"));
        m_error->hide();
        layout->addWidget(m_error);
        auto *cancel = ui::outlinedButton(QStringLiteral("CANCELAR"), body);
        cancel->setObjectName(QStringLiteral("cancelCertificate"));
        auto *add = ui::filledButton(QStringLiteral("AGREGAR"), body);
        add->setObjectName(QStringLiteral("addCertificate"));
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        actions->addWidget(cancel);
        actions->addWidget(add);
        layout->addLayout(actions);
        contentLayout()->addWidget(body);
        QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        // Goes through submit() and not straight to accept(), so an incomplete entry keeps the
        // dialog open.
        QObject::connect(add, &QPushButton::clicked, this, [this] { submit(); });
        QObject::connect(m_pdf, &QPushButton::clicked, this, [this, pickPdf] {
            // The dialog may be gone by the time the file selector returns, so this is tested
            // before any member is touched. Cancelling the selector keeps the PDF picked earlier.
            QPointer<OtherCertificateDialog> self(this);
            const std::optional<QString> path = pickPdf();
            if (!path || !self)
                return;
            m_picked = *path;
            m_pdf->setText(WorkerFormPage::fileName(m_picked));
        });
        m_name->setFocus();
    }

    // Meaningful after the dialog was accepted, when submit() has made sure of a name and a path.
    // The name "soldadura" gives the type "OTRO:SOLDADURA"; shownType() takes the marker off for
    // display and save() replaces it in the file name.
    PendingDocument result() const
    {
        return {QStringLiteral("OTRO:") + m_name->text().trimmed().toUpper(), m_picked};
    }

private:
    void submit()
    {
        // A name made of blanks counts as missing, since result() trims it.
        if (m_name->text().trimmed().isEmpty() || m_picked.isEmpty()) {
            m_error->setText(QStringLiteral("INDICA EL NOMBRE Y SELECCIONA EL PDF."));
            m_error->show();
            return;
        }
        accept();
    }

    QLineEdit *m_name;
    QPushButton *m_pdf;
    QLabel *m_error;
    // Full path of the chosen PDF, empty until one is picked; the button shows just the file name.
    QString m_picked;
};

} // namespace

// --- PairRow ---------------------------------------------------------------------

PairRow::PairRow(QWidget *first, QWidget *second, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
{
    setObjectName(QStringLiteral("pairRow"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(12);
    // Equal stretch gives both fields half of the width when they are side by side.
    m_layout->addWidget(first, 1);
    m_layout->addWidget(second, 1);
}

bool PairRow::isSideBySide() const
{
    return m_layout->direction() == QBoxLayout::LeftToRight;
}

void PairRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The row decides by its own width and not by the window's, so the margins of the card and
    // page around it count too.
    const QBoxLayout::Direction wanted =
        width() >= kPairWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_layout->direction() != wanted)
        m_layout->setDirection(wanted);
}

// --- WorkerFormPage --------------------------------------------------------------

WorkerFormPage::WorkerFormPage(const QString &branchId, const std::optional<WorkerDetails> &worker,
                               QWidget *parent)
    : QWidget(parent)
    , m_branchId(branchId)
    , m_worker(worker)
{
    setObjectName(QStringLiteral("workerFormPage"));
    // A new worker gets empty details, so the fields below are filled in the same way for adding
    // and editing.
    const WorkerDetails w = worker.value_or(WorkerDetails{});
    // Copied into members because the chips write their choice there and save() reads it back.
    m_sex = w.sex;
    m_bloodType = w.bloodType;
    // All three groups start switched off and empty; stored qualifications are loaded further
    // down. The last value tells whether roles outside the fixed options are kept and shown, which
    // holds for the two role lists but not for licence categories.
    m_driver = {QStringLiteral("driver"), QStringLiteral("CONDUCTOR"), kLicenseCategories, QString(),
                QStringLiteral("CERTIFICADO/LICENCIA DE CONDUCCIÓN PDF"), false, {}, {}, false};
    m_heights = {QStringLiteral("heights"), QStringLiteral("TRABAJO EN ALTURAS"), kHeightRoles,
                 QStringLiteral("ROLES REGISTRADOS · RESOLUCIÓN 4272 DE 2021. EL SOPORTE DE "
                                "FORMACIÓN O DESIGNACIÓN SE CONSERVA EN PDF."),
                 QStringLiteral("CERTIFICADO DE ALTURAS PDF"), false, {}, {}, true};
    m_confined = {QStringLiteral("confined"), QStringLiteral("ESPACIOS CONFINADOS"), kConfinedRoles,
                  QStringLiteral("ROLES REGISTRADOS · RESOLUCIÓN 0491 DE 2020. REGISTRAR UN ROL NO "
                                 "EQUIVALE A EMITIR UNA CERTIFICACIÓN."),
                  QStringLiteral("CERTIFICADO DE ESPACIOS CONFINADOS PDF"), false, {}, {}, true};

    LocalDatabase &db = LocalDatabase::instance();
    QString startFailure;
    // A failed read does not stop the page from being built. The message waits in startFailure
    // because the error label does not exist yet, and whatever was loaded before the failure is
    // kept.
    try {
        // The company's ARL comes first and the worker's own is used when the company has none.
        // save() writes this member, so saving an existing worker also brings the record in line
        // with the company.
        m_arl = db.organization().getCompanyArlForBranch(branchId);
        if (m_arl.isEmpty())
            m_arl = w.arl;
        // Has to run before the read on the next line, so that m_catalog reflects whatever it puts
        // in place.
        db.coveredTasks().ensureDefaultCoveredTaskCatalog(branchId);
        m_catalog = db.coveredTasks().getCoveredTaskCatalog(branchId);
        for (const JobRole &role : db.jobStructure().getJobRoles(branchId)) {
            // Inactive roles are left out, except the one this worker already holds. Without that
            // exception, editing such a worker would force a change of role.
            if (role.isActive || (worker && role.id == w.jobRoleId))
                m_roles.append(role);
        }
        // If the worker's role is not among those offered, m_selectedRole stays empty and save()
        // asks for one.
        for (const JobRole &role : std::as_const(m_roles))
            if (worker && role.id == w.jobRoleId)
                m_selectedRole = role;
        if (worker) {
            m_documents = db.workers().getWorkerDocuments(w.id);
            const WorkerQualifications held = db.crews().getWorkerQualifications(w.id);
            m_driver.chosen = held.licenseCategories;
            m_heights.chosen = held.heightRoles;
            m_confined.chosen = held.confinedRoles;
            // The switches are not stored; a group counts as on when it has at least one choice. A
            // worker with a certificate on file but no roles therefore opens with that group off.
            m_driver.on = !m_driver.chosen.isEmpty();
            m_heights.on = !m_heights.chosen.isEmpty();
            m_confined.on = !m_confined.chosen.isEmpty();
            m_coveredTaskIds = db.coveredTasks().getWorkerCoveredTaskIds(w.id);
        }
    } catch (const std::exception &error) {
        startFailure = errorMessage(error);
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(this);
    auto *barLayout = new QHBoxLayout(bar);
    auto *back = new QPushButton(bar);
    icons::setButtonIcon(back, QStringLiteral("arrow_back"), theme::primary, 22);
    back->setObjectName(QStringLiteral("workerFormBack"));
    back->setProperty("variant", QStringLiteral("text"));
    back->setToolTip(QStringLiteral("VOLVER"));
    // When closePage() reports that it did not close the page, the page closes itself as a window,
    // as happens when open() showed it outside a navigation stack.
    connect(back, &QPushButton::clicked, this, [this] {
        if (!closePage(this))
            close();
    });
    barLayout->addWidget(back);
    auto *title = ui::title(
        worker ? QStringLiteral("EDITAR TRABAJADOR") : QStringLiteral("AGREGAR PERSONAL"), bar);
    title->setObjectName(QStringLiteral("workerFormTitle"));
    barLayout->addWidget(title, 1);
    m_save = ui::filledButton(QStringLiteral("GUARDAR"), bar);
    m_save->setObjectName(QStringLiteral("saveWorker"));
    m_save->setToolTip(QStringLiteral("GUARDAR"));
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    barLayout->addWidget(m_save);
    outer->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("workerFormScroll"));
    // Makes the content follow the width of the scroll area, which is what lets the PairRow
    // widgets switch between one and two columns.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto *content = new QWidget;
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(14);

    // Personal data.
    QVBoxLayout *personal = nullptr;
    column->addWidget(card(QStringLiteral("INFORMACIÓN PERSONAL"), personal));
    m_fullName = upperField(QStringLiteral("workerFullName"), w.fullName);
    personal->addWidget(labelled(QStringLiteral("NOMBRES Y APELLIDOS *"), m_fullName));
    m_identity = upperField(QStringLiteral("workerIdentity"), w.identityNumber);
    // Affects on-screen keyboards; letters typed on a physical keyboard are not refused here.
    m_identity->setInputMethodHints(Qt::ImhDigitsOnly);
    // The caption above the field names it; the picker draws no label of its own.
    m_role = new PickerField(QString());
    m_role->setObjectName(QStringLiteral("workerRole"));
    m_role->setAccessibleName(QStringLiteral("CARGO *"));
    connect(m_role, &PickerField::tapped, this, [this] { pickRole(); });
    personal->addWidget(new PairRow(
        labelled(QStringLiteral("CÉDULA *"), m_identity,
                 QStringLiteral("USUARIO Y CONTRASEÑA INICIAL.")),
        labelled(QStringLiteral("CARGO *"), m_role)));
    m_phone = upperField(QStringLiteral("workerPhone"), w.phone);
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    // A plain line edit and not upperField(), so the address keeps the case it was typed in.
    m_email = new QLineEdit(w.email);
    m_email->setObjectName(QStringLiteral("workerEmail"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    personal->addWidget(new PairRow(labelled(QStringLiteral("TELÉFONO"), m_phone),
                                    labelled(QStringLiteral("CORREO"), m_email)));
    m_address = upperField(QStringLiteral("workerAddress"), w.address);
    personal->addWidget(labelled(QStringLiteral("DIRECCIÓN"), m_address));
    m_birthDate = new QLineEdit(w.birthDate);
    m_birthDate->setObjectName(QStringLiteral("workerBirthDate"));
    // Read-only, so new text comes from the picker and has the "yyyy-MM-dd" form that pickDate()
    // reads back.
    m_birthDate->setReadOnly(true);
    m_birthDate->installEventFilter(this);
    QAction *birthPick = m_birthDate->addAction(
        icons::icon(QStringLiteral("calendar_month"), QColor(0x35, 0x6F, 0x9F)),
        QLineEdit::TrailingPosition);
    // The icon is a small button of its own inside the field, so its clicks do not pass through
    // the event filter and need this connection. `true` ends the calendar at today.
    connect(birthPick, &QAction::triggered, this, [this] { pickDate(m_birthDate, true); });
    personal->addWidget(new PairRow(
        labelled(QStringLiteral("FECHA DE NACIMIENTO"), m_birthDate),
        labelled(QStringLiteral("SEXO"),
                 chips({QStringLiteral("HOMBRE"), QStringLiteral("MUJER")},
                       {QStringLiteral("Hombre"), QStringLiteral("Mujer")}, m_sex,
                       QStringLiteral("sexChip")))));
    // The same list serves as labels and as stored values, so what is shown is what is saved.
    const QStringList bloodTypes = {QStringLiteral("A+"),  QStringLiteral("A-"),
                                    QStringLiteral("B+"),  QStringLiteral("B-"),
                                    QStringLiteral("AB+"), QStringLiteral("AB-"),
                                    QStringLiteral("O+"),  QStringLiteral("O-")};
    personal->addWidget(labelled(QStringLiteral("TIPO DE SANGRE"),
                                 chips(bloodTypes, bloodTypes, m_bloodType,
                                       QStringLiteral("bloodChip"))));

    // Work data.
    QVBoxLayout *work = nullptr;
    column->addWidget(card(QStringLiteral("INFORMACIÓN LABORAL"), work));
    m_hireDate = new QLineEdit(w.hireDate);
    m_hireDate->setObjectName(QStringLiteral("workerHireDate"));
    m_hireDate->setReadOnly(true);
    m_hireDate->installEventFilter(this);
    QAction *hirePick = m_hireDate->addAction(
        icons::icon(QStringLiteral("calendar_month"), QColor(0x35, 0x6F, 0x9F)),
        QLineEdit::TrailingPosition);
    // `false` lets the hire date lie in the future, up to kLastDate.
    connect(hirePick, &QAction::triggered, this, [this] { pickDate(m_hireDate, false); });
    m_contractType = upperField(QStringLiteral("workerContractType"), w.contractType);
    work->addWidget(new PairRow(labelled(QStringLiteral("FECHA DE INGRESO"), m_hireDate),
                                labelled(QStringLiteral("TIPO DE CONTRATO"), m_contractType)));
    m_eps = upperField(QStringLiteral("workerEps"), w.eps);
    // Needs no member: it only displays m_arl, and save() takes the value from there.
    auto *arl = new QLineEdit(m_arl);
    arl->setObjectName(QStringLiteral("workerArl"));
    arl->setReadOnly(true);
    work->addWidget(new PairRow(labelled(QStringLiteral("EPS"), m_eps),
                                labelled(QStringLiteral("ARL"), arl,
                                         QStringLiteral("TOMADA DE LA EMPRESA."))));

    // Curriculum, certificates and qualifications.
    QVBoxLayout *documents = nullptr;
    QFrame *documentsCard = card(QStringLiteral("HOJA DE VIDA Y CERTIFICADOS"), documents);
    documentsCard->setProperty("section", QStringLiteral("documents"));
    column->addWidget(documentsCard);
    documents->addWidget(ui::note(
        QStringLiteral("POR AHORA ESTOS SOPORTES SE RECIBEN ÚNICAMENTE EN PDF."), documentsCard));
    // A layout of its own inside the card, so a rebuild can empty it without touching the card's
    // title and note. m_tasksBody below works the same way.
    m_documentsBody = new QVBoxLayout;
    documents->addLayout(m_documentsBody);

    // Covered tasks.
    QVBoxLayout *tasks = nullptr;
    QFrame *tasksCard = card(QStringLiteral("TAREAS CUBIERTAS"), tasks);
    column->addWidget(tasksCard);
    tasks->addWidget(ui::note(QStringLiteral("SELECCIONA LAS TAREAS DEL CATÁLOGO QUE ESTA "
                                                      "PERSONA ESTÁ HABILITADA PARA CUBRIR."),
                                       tasksCard));
    m_tasksBody = new QVBoxLayout;
    tasks->addLayout(m_tasksBody);

    // Emergency contact.
    QVBoxLayout *emergency = nullptr;
    column->addWidget(card(QStringLiteral("CONTACTO DE EMERGENCIA"), emergency));
    m_emergencyName = upperField(QStringLiteral("workerEmergencyName"), w.emergencyName);
    m_emergencyPhone = upperField(QStringLiteral("workerEmergencyPhone"), w.emergencyPhone);
    m_emergencyPhone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    emergency->addWidget(new PairRow(labelled(QStringLiteral("NOMBRE DEL CONTACTO"), m_emergencyName),
                                     labelled(QStringLiteral("TELÉFONO DE EMERGENCIA"),
                                              m_emergencyPhone)));

    m_error = new QLabel(content);
    m_error->setObjectName(QStringLiteral("workerFormError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #BA1A1A; font-weight: 700;"));
    m_error->hide();
    column->addWidget(m_error);
    column->addSpacing(28);
    column->addStretch(1);

    if (m_selectedRole)
        m_role->setValue(m_selectedRole->name + QStringLiteral(" · ") + m_selectedRole->areaName);
    // Both rebuilds need the body layouts and the data loaded above, so they come after everything
    // else has been created.
    rebuildDocumentsCard();
    rebuildTasksCard();
    updateSaveButton();
    // Last, now that the label exists. The form stays open with whatever could be loaded.
    if (!startFailure.isEmpty())
        showError(startFailure);
}

WorkerFormPage *WorkerFormPage::open(QWidget *anchor, const QString &branchId,
                                     const std::optional<WorkerDetails> &worker)
{
    auto *form = new WorkerFormPage(branchId, worker);
    // Within a navigation stack the page is pushed there. Otherwise it becomes a window of its own
    // that deletes itself on closing, since it has no parent to do so. In either case a caller
    // should not count on the returned pointer once the page is closed.
    if (NavigationStack *stack = NavigationStack::of(anchor)) {
        stack->push(form);
    } else {
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->resize(anchor ? anchor->window()->size() : QSize(1280, 720));
        form->show();
    }
    return form;
}

QString WorkerFormPage::fileName(const QString &path)
{
    // Handles both kinds of separator: "C:\docs\cv.pdf" and "/docs/cv.pdf" both give "cv.pdf", and
    // a path without any separator is returned whole.
    QString normal = path;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return normal.section(QLatin1Char('/'), -1);
}

void WorkerFormPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateSaveButton();
}

bool WorkerFormPage::eventFilter(QObject *watched, QEvent *event)
{
    // The date fields cannot be typed into: a tap opens the date picker.
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == m_birthDate || watched == m_hireDate)) {
        auto *field = static_cast<QLineEdit *>(watched);
        // Queued so that the mouse release is finished before the picker starts its own event
        // loop. The cast above holds because `watched` was just compared with the two date fields.
        QMetaObject::invokeMethod(
            this, [this, field] { pickDate(field, field == m_birthDate); }, Qt::QueuedConnection);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void WorkerFormPage::updateSaveButton()
{
    // Text, icon and enabled state all follow from the page width and m_saving, so this has to be
    // called whenever either changes.
    const bool wide = width() >= kWideSaveButton;
    const QString text = m_saving ? QStringLiteral("GUARDANDO…") : QStringLiteral("GUARDAR");
    m_save->setText(wide ? text : QString());
    m_save->setIcon(icons::icon(
        m_saving ? QStringLiteral("history") : QStringLiteral("description"), Qt::white));
    m_save->setEnabled(!m_saving);
}

QString WorkerFormPage::errorText() const
{
    // Asks isHidden() and not isVisible(): the latter is also false while the page itself is not
    // on screen, which would lose a message that has been set.
    return m_error->isHidden() ? QString() : m_error->text();
}

void WorkerFormPage::showError(const QString &message)
{
    m_error->setText(message);
    // An empty message hides the label, which is how save() clears an earlier error.
    m_error->setVisible(!message.isEmpty());
}

QStringList WorkerFormPage::roleIds() const
{
    QStringList ids;
    for (const JobRole &role : m_roles)
        ids.append(role.id);
    return ids;
}

void WorkerFormPage::selectRole(const QString &roleId)
{
    // An id that is not among the offered roles changes nothing, so the earlier choice stays.
    for (const JobRole &role : std::as_const(m_roles)) {
        if (role.id == roleId) {
            m_selectedRole = role;
            m_role->setValue(role.name + QStringLiteral(" · ") + role.areaName);
        }
    }
}

void WorkerFormPage::pickRole()
{
    // Points into m_roles, the list handed to the sheet, and not at the separate copy in
    // m_selectedRole. It stays null while no role is chosen.
    const JobRole *selected = nullptr;
    for (const JobRole &role : std::as_const(m_roles))
        if (m_selectedRole && role.id == m_selectedRole->id)
            selected = &role;
    QPointer<WorkerFormPage> self(this);
    const std::optional<JobRole> chosen = showPickerSheet<JobRole>(
        this, m_roles, [](const JobRole &role) { return role.name; }, selected,
        QStringLiteral("CARGO DEL TRABAJADOR"),
        [](const JobRole &role) { return role.categoryName + QStringLiteral(" · ") + role.areaName; });
    if (chosen && self)
        selectRole(chosen->id);
}

void WorkerFormPage::pickDate(QLineEdit *field, bool upToToday)
{
    QDate initial = QDate::fromString(field->text(), QStringLiteral("yyyy-MM-dd"));
    // An empty or unreadable text, or a date before 1940, starts the calendar at today. The field
    // itself keeps its text unless the person accepts.
    if (!initial.isValid() || initial < kFirstDate)
        initial = QDate::currentDate();
    QPointer<WorkerFormPage> self(this);
    OverlayDialog dialog(this);
    dialog.setObjectName(QStringLiteral("datePicker"));
    auto *calendar = datePicker::calendar(&dialog);
    calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    calendar->setLocale(QLocale(QLocale::Spanish, QLocale::Colombia));
    // The limits are set before the selection, because the selected date has to lie within them.
    calendar->setMinimumDate(kFirstDate);
    calendar->setMaximumDate(upToToday ? QDate::currentDate() : kLastDate);
    calendar->setSelectedDate(initial);
    auto *pickerTitle = new QLabel(datePicker::kTitle, dialog.panel());
    pickerTitle->setObjectName(QStringLiteral("datePickerTitle"));
    pickerTitle->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 16px;"));
    dialog.contentLayout()->addWidget(pickerTitle);
    dialog.contentLayout()->addWidget(calendar);
    auto *cancel = ui::outlinedButton(QStringLiteral("CANCELAR"), &dialog);
    cancel->setObjectName(QStringLiteral("datePickerCancel"));
    auto *ok = ui::filledButton(QStringLiteral("ACEPTAR"), &dialog);
    ok->setObjectName(QStringLiteral("datePickerOk"));
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(ok);
    dialog.contentLayout()->addLayout(row);
    if (dialog.exec() == QDialog::Accepted && self)
        field->setText(calendar->selectedDate().toString(QStringLiteral("yyyy-MM-dd")));
}

// --- Covered tasks ---------------------------------------------------------------------

void WorkerFormPage::setCoveredTaskIds(const QSet<QString> &ids)
{
    // Changes just the page's state; the database gets the set when the form is saved.
    m_coveredTaskIds = ids;
    rebuildTasksCard();
}

void WorkerFormPage::pickCoveredTasks()
{
    QPointer<WorkerFormPage> self(this);
    // The dialog receives the current set and returns a new one, so cancelling leaves
    // m_coveredTaskIds as it was.
    const std::optional<QSet<QString>> chosen = askCoveredTasks(this, m_catalog, m_coveredTaskIds);
    if (chosen && self)
        setCoveredTaskIds(*chosen);
}

void WorkerFormPage::rebuildTasksCard()
{
    // The card is drawn afresh from m_coveredTaskIds and m_catalog, so code that changes the set
    // has to call this afterwards. With three tasks chosen the button reads "EDITAR TAREAS (3)".
    clearLayout(m_tasksBody);
    auto *pick = ui::outlinedButton(
        m_coveredTaskIds.isEmpty()
            ? QStringLiteral("AGREGAR TAREAS")
            : QStringLiteral("EDITAR TAREAS (%1)").arg(m_coveredTaskIds.size()));
    pick->setObjectName(QStringLiteral("pickCoveredTasks"));
    pick->setIcon(icons::icon(QStringLiteral("description"), QColor(0x35, 0x6F, 0x9F)));
    // Queued because accepting the dialog rebuilds this card and removes the very button that was
    // clicked; the click has to be finished by then.
    connect(pick, &QPushButton::clicked, this, [this] { pickCoveredTasks(); },
            Qt::QueuedConnection);
    m_tasksBody->addWidget(pick, 0, Qt::AlignLeft);
    if (m_coveredTaskIds.isEmpty())
        return;
    auto *chipsBox = new QWidget;
    chipsBox->setObjectName(QStringLiteral("coveredTaskChips"));
    auto *flow = new FlowLayout(chipsBox, 6);
    // Walking the catalog rather than the set gives the chips a steady order, since a QSet has
    // none. An id without a catalog entry gets no chip but stays in the set.
    for (const CoveredTaskCatalogItem &item : std::as_const(m_catalog)) {
        if (!m_coveredTaskIds.contains(item.id))
            continue;
        auto *chip = new QToolButton(chipsBox);
        chip->setObjectName(QStringLiteral("coveredTaskChip"));
        chip->setProperty("taskId", item.id);
        chip->setText(item.code + QStringLiteral(" · ") + item.name);
        // The cross after the text says a press removes the task.
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // Mirrors the button so that its icon comes after the text and not before it.
        chip->setLayoutDirection(Qt::RightToLeft);
        icons::setButtonIcon(chip, QStringLiteral("close"), theme::muted, 16);
        chip->setToolTip(QStringLiteral("QUITAR"));
        chip->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid #B8CCDD; "
                                           "border-radius: 8px; padding: 4px 8px; }"));
        const QString id = item.id;
        connect(chip, &QToolButton::clicked, this, [this, id] {
            m_coveredTaskIds.remove(id);
            // The id goes at once, but the redraw waits until the click is over, because it
            // discards the chip that is still handling it.
            QMetaObject::invokeMethod(this, [this] { rebuildTasksCard(); }, Qt::QueuedConnection);
        });
        flow->addWidget(chip);
    }
    m_tasksBody->addWidget(chipsBox);
}

// --- Curriculum and certificates ------------------------------------------------------

std::optional<QString> WorkerFormPage::pickPdf()
{
    QPointer<WorkerFormPage> self(this);
    const QString path = platform::fileSelector().openFile(QStringLiteral("SELECCIONAR PDF"),
                                                           {QStringLiteral("PDF (*.pdf)")});
    if (path.isEmpty())
        return std::nullopt;
    // The filter given to the selector is not relied on, so the extension is tested again.
    // Lower-casing lets "CV.PDF" pass; the content of the file is not looked at.
    if (!path.toLower().endsWith(QStringLiteral(".pdf"))) {
        if (self)
            SnackBar::show(this, QStringLiteral("SOLO SE PERMITEN ARCHIVOS PDF."), 4000);
        return std::nullopt;
    }
    return path;
}

QWidget *WorkerFormPage::pdfButton(const QString &objectName, const QString &label,
                                   const QString &path,
                                   std::function<void(const QString &)> onPicked, QWidget *parent)
{
    // Shows the name of the picked file once there is one, otherwise the label. The text is fixed
    // when the button is made, which is why a pick ends in a rebuild of the card.
    auto *button = ui::outlinedButton(path.isEmpty() ? label : fileName(path), parent);
    button->setObjectName(objectName);
    button->setIcon(icons::icon(QStringLiteral("description"), QColor(0x35, 0x6F, 0x9F)));
    button->setMaximumWidth(520);
    connect(button, &QPushButton::clicked, this, [this, onPicked] {
        QPointer<WorkerFormPage> self(this);
        const std::optional<QString> picked = pickPdf();
        if (!picked || !self)
            return;
        // Just remembers the path; the file is copied when the form is saved. The rebuild is
        // queued because it removes this button while its click is still being handled.
        onPicked(*picked);
        QMetaObject::invokeMethod(this, [this] { rebuildDocumentsCard(); }, Qt::QueuedConnection);
    });
    return button;
}

QWidget *WorkerFormPage::groupBlock(Group &group, QWidget *parent)
{
    auto *block = new QWidget(parent);
    block->setObjectName(group.key + QStringLiteral("Group"));
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *toggle = new QCheckBox(group.title, block);
    toggle->setObjectName(group.key + QStringLiteral("Switch"));
    toggle->setChecked(group.on);
    toggle->setStyleSheet(QStringLiteral("font-weight: 700;"));
    // The handlers keep this pointer after the method returns, so `group` has to be a member of
    // the page and not a temporary.
    Group *target = &group;
    connect(toggle, &QCheckBox::toggled, this, [this, target](bool on) {
        // Switching a group off keeps its choices and picked PDF, so switching it back on restores
        // them. save() ignores both while the group is off.
        target->on = on;
        QMetaObject::invokeMethod(this, [this] { rebuildDocumentsCard(); }, Qt::QueuedConnection);
    });
    layout->addWidget(toggle);
    if (!group.on)
        return block;
    if (!group.note.isEmpty())
        layout->addWidget(ui::note(group.note, block));
    // The fixed options, then (for role lists) any role held from an earlier
    // list, marked as such; a deselected earlier role is not offered again.
    QStringList offered = group.options;
    if (group.keepsOthers)
        for (const QString &held : std::as_const(group.chosen))
            if (!offered.contains(held))
                offered.append(held);
    auto *chipsBox = new QWidget(block);
    auto *flow = new FlowLayout(chipsBox, 6);
    for (const QString &option : std::as_const(offered)) {
        // Held roles missing from the fixed list get a suffix in the label alone; the handler
        // below works with the bare text, so the suffix is not stored.
        const bool earlier = !group.options.contains(option);
        auto *chip = chipButton(earlier ? option + QStringLiteral(" (REGISTRO ANTERIOR)") : option,
                                group.key + QStringLiteral("Chip"), group.chosen.contains(option),
                                chipsBox);
        chip->setProperty("option", option);
        connect(chip, &QPushButton::toggled, this, [this, target, option, earlier](bool on) {
            // The check avoids adding a value twice. Choices are kept in the order they were
            // tapped, so tapping B1 and then A2 is saved as "B1, A2".
            if (on && !target->chosen.contains(option))
                target->chosen.append(option);
            if (!on)
                target->chosen.removeAll(option);
            // An earlier role that is deselected must disappear, which takes a rebuild. Chips of
            // the fixed options already show their own state and need none.
            if (earlier)
                QMetaObject::invokeMethod(this, [this] { rebuildDocumentsCard(); },
                                          Qt::QueuedConnection);
        });
        flow->addWidget(chip);
    }
    layout->addWidget(chipsBox);
    layout->addWidget(pdfButton(group.key + QStringLiteral("PdfButton"), group.pdfLabel,
                                group.pdfPath,
                                [target](const QString &path) { target->pdfPath = path; }, block),
                      0, Qt::AlignLeft);
    return block;
}

void WorkerFormPage::rebuildDocumentsCard()
{
    // Everything in this card is made again from the members: curriculum, the three groups,
    // pending certificates, then stored documents. State kept only in a widget here would be lost.
    clearLayout(m_documentsBody);
    const auto divider = [] {
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setStyleSheet(QStringLiteral("color: #D5E3EF;"));
        return line;
    };
    m_documentsBody->addWidget(pdfButton(QStringLiteral("cvPdfButton"),
                                         QStringLiteral("ADJUNTAR HOJA DE VIDA (PDF)"), m_cvPath,
                                         [this](const QString &path) { m_cvPath = path; }, nullptr),
                               0, Qt::AlignLeft);
    // Goes over addresses so that groupBlock() works on the members themselves and not on copies.
    for (Group *group : {&m_driver, &m_heights, &m_confined}) {
        m_documentsBody->addWidget(divider());
        m_documentsBody->addWidget(groupBlock(*group, nullptr));
    }
    m_documentsBody->addWidget(divider());
    auto *other = ui::outlinedButton(QStringLiteral("AGREGAR OTRO CERTIFICADO PDF"));
    other->setObjectName(QStringLiteral("addOtherCertificate"));
    // Queued because addOtherCertificate() rebuilds the card directly, and this button must have
    // finished its click by then.
    connect(other, &QPushButton::clicked, this, [this] { addOtherCertificate(); },
            Qt::QueuedConnection);
    m_documentsBody->addWidget(other, 0, Qt::AlignLeft);

    // Shared by the pending and stored rows, which differ in their texts and action button. The
    // button arrives without a parent and is taken over by the row.
    const auto documentRow = [this](const QString &title, const QString &detail,
                                    const QString &objectName, QToolButton *action) {
        auto *row = new QWidget;
        row->setObjectName(objectName);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        auto *icon = new QLabel(row);
        icon->setPixmap(icons::pixmap(QStringLiteral("description"), 20, QColor(0xBA, 0x1A, 0x1A)));
        layout->addWidget(icon);
        auto *texts = new QVBoxLayout;
        auto *name = new QLabel(title, row);
        name->setObjectName(QStringLiteral("documentTitle"));
        name->setStyleSheet(QStringLiteral("font-weight: 700;"));
        texts->addWidget(name);
        auto *sub = ui::note(detail, row);
        sub->setObjectName(QStringLiteral("documentDetail"));
        sub->setVisible(!detail.isEmpty());
        texts->addWidget(sub);
        layout->addLayout(texts, 1);
        action->setParent(row);
        action->setAutoRaise(true);
        layout->addWidget(action);
        Q_UNUSED(this);
        return row;
    };

    for (int i = 0; i < m_pending.size(); ++i) {
        auto *remove = new QToolButton;
        remove->setObjectName(QStringLiteral("removePending"));
        remove->setIcon(icons::icon(QStringLiteral("close"), QColor(0x5F, 0x6F, 0x7D)));
        remove->setToolTip(QStringLiteral("QUITAR"));
        connect(remove, &QToolButton::clicked, this, [this, i] {
            // The row's index fits the list until the queued rebuild makes new rows. The check
            // covers another click arriving before that, when the list is already shorter: with
            // one entry left, a second click finds index 0 and size 0.
            if (i < m_pending.size())
                m_pending.removeAt(i);
            QMetaObject::invokeMethod(this, [this] { rebuildDocumentsCard(); },
                                      Qt::QueuedConnection);
        });
        m_documentsBody->addWidget(documentRow(shownType(m_pending.at(i).type),
                                               fileName(m_pending.at(i).path),
                                               QStringLiteral("pendingDocument"), remove));
    }

    if (!m_documents.isEmpty()) {
        auto *heading = ui::title(QStringLiteral("DOCUMENTOS YA GUARDADOS"));
        heading->setObjectName(QStringLiteral("storedDocumentsHeading"));
        m_documentsBody->addWidget(heading);
        for (const WorkerDocument &document : std::as_const(m_documents)) {
            // Number and notes are joined with " · " and blank ones are skipped, so there is no
            // stray separator; with neither, the detail line is hidden.
            QStringList detail;
            if (!document.documentNumber.trimmed().isEmpty())
                detail.append(document.documentNumber);
            if (!document.notes.trimmed().isEmpty())
                detail.append(document.notes);
            auto *remove = new QToolButton;
            remove->setObjectName(QStringLiteral("deleteDocument"));
            remove->setIcon(
                icons::icon(QStringLiteral("delete_forever"), QColor(0xBA, 0x1A, 0x1A)));
            remove->setToolTip(QStringLiteral("ELIMINAR DOCUMENTO"));
            const QString id = document.id;
            // Queued for the same reason as above: withdrawDocument() rebuilds the card that holds
            // this button.
            connect(remove, &QToolButton::clicked, this, [this, id] { withdrawDocument(id); },
                    Qt::QueuedConnection);
            m_documentsBody->addWidget(documentRow(shownType(document.documentType),
                                                   detail.join(QStringLiteral(" · ")),
                                                   QStringLiteral("storedDocument"), remove));
        }
    }
}

void WorkerFormPage::withdrawDocument(const QString &documentId)
{
    // Takes effect at once, whether or not the form is saved afterwards.
    try {
        LocalDatabase &db = LocalDatabase::instance();
        db.workers().deleteWorkerDocument(documentId);
        // Read again from the database, so hasStoredDocument() sees the change as well: once the
        // last "ALTURAS" document is deleted, saving with that group on needs a new PDF.
        if (m_worker)
            m_documents = db.workers().getWorkerDocuments(m_worker->id);
    } catch (const std::exception &error) {
        // On failure neither the list nor the card is touched, so the row stays in place.
        ui::showSnack(this, errorMessage(error), true);
        return;
    }
    rebuildDocumentsCard();
}

void WorkerFormPage::addOtherCertificate()
{
    QPointer<WorkerFormPage> self(this);
    OtherCertificateDialog dialog(this, [this] { return pickPdf(); });
    if (dialog.exec() != QDialog::Accepted || !self)
        return;
    // Held in memory until save(); leaving the form without saving drops it. The direct rebuild is
    // fine here because the button's connection is queued.
    m_pending.append(dialog.result());
    rebuildDocumentsCard();
}

bool WorkerFormPage::hasStoredDocument(const QString &type) const
{
    for (const WorkerDocument &document : m_documents)
        if (document.documentType == type)
            return true;
    return false;
}

// --- Save ------------------------------------------------------------------------------

bool WorkerFormPage::save()
{
    // Refuses a second save while one is running. True is returned only after the commit; every
    // refusal or failure gives false and leaves the form open.
    if (m_saving)
        return false;
    if (m_fullName->text().trimmed().isEmpty() || m_identity->text().trimmed().isEmpty() ||
        !m_selectedRole) {
        showError(QStringLiteral("Nombre, cédula y cargo son obligatorios."));
        return false;
    }
    // Ties each group to the type code its certificate is stored under. The codes must match the
    // ones passed to addWorkerDocument() below, or a stored certificate would not be recognised.
    const struct
    {
        const Group &group;
        QString storedType;
        QString message;
    } checks[] = {{m_driver, QStringLiteral("CONDUCTOR"), kLicenseMessage},
                  {m_heights, QStringLiteral("ALTURAS"), kHeightsMessage},
                  {m_confined, QStringLiteral("ESPACIO_CONFINADO"), kConfinedMessage}};
    for (const auto &check : checks) {
        // A group that is off is not checked. Heights switched on with one role chosen passes with
        // a newly picked PDF or with an "ALTURAS" document on file; the first group that fails
        // gives the message.
        if (check.group.on &&
            (check.group.chosen.isEmpty() ||
             (check.group.pdfPath.isEmpty() && !hasStoredDocument(check.storedType)))) {
            showError(check.message);
            return false;
        }
    }
    // Set after the checks, so their early returns have nothing to undo.
    m_saving = true;
    showError(QString());
    updateSaveButton();

    WorkerInput input;
    input.fullName = m_fullName->text();
    input.identityNumber = m_identity->text();
    input.jobRoleId = m_selectedRole->id;
    input.email = m_email->text();
    input.phone = m_phone->text();
    input.address = m_address->text();
    input.birthDate = m_birthDate->text();
    input.sex = m_sex;
    input.bloodType = m_bloodType;
    input.hireDate = m_hireDate->text();
    input.contractType = m_contractType->text();
    input.eps = m_eps->text();
    input.arl = m_arl;
    input.emergencyName = m_emergencyName->text();
    input.emergencyPhone = m_emergencyPhone->text();

    // The whole record is stored together or not at all: a refusal at any
    // step must not leave a new worker behind, or every retry of this form
    // would fail on the identity number. The PDF copies made for a save that
    // does not commit are removed again.
    LocalDatabase &db = LocalDatabase::instance();
    QStringList copies;
    try {
        // Declared inside the try block, so on an exception it is destroyed before the handler
        // runs and removes the copied files.
        Transaction tx(db.db());
        QString workerId;
        if (m_worker) {
            workerId = m_worker->id;
            db.workers().updateWorker(workerId, input);
        } else {
            // The worker comes first because the new id names the archive folder and is needed by
            // every record that follows.
            workerId = db.workers().createWorker(m_branchId, input);
        }
        const QString folder = QStringLiteral("workers/") + workerId;
        const auto archive = [&copies, &folder](const QString &path, const QString &name) {
            const QString stored = archivePdf(path, folder, name);
            // Each copy is noted as soon as it exists, so it is already on the list for removal if
            // storing its document record then fails.
            copies.append(stored);
            return stored;
        };
        // Only a curriculum picked in this session is added; without one, the documents already
        // stored are left as they are.
        if (!m_cvPath.isEmpty())
            db.workers().addWorkerDocument(workerId, QStringLiteral("HOJA_VIDA"),
                                           archive(m_cvPath, QStringLiteral("hoja_vida")));
        // Changing the categories without a new PDF adds no document; the qualifications saved
        // further down carry the change.
        if (m_driver.on && !m_driver.pdfPath.isEmpty()) {
            const QString categories = m_driver.chosen.join(QStringLiteral(", "));
            // The categories go in twice, for example as "B1, C1" and as "Categorías B1, C1". The
            // two role groups pass an empty text for the first and their roles for the second.
            db.workers().addWorkerDocument(workerId, QStringLiteral("CONDUCTOR"),
                                           archive(m_driver.pdfPath, QStringLiteral("conductor")),
                                           categories, QStringLiteral("Categorías ") + categories);
        }
        if (m_heights.on && !m_heights.pdfPath.isEmpty())
            db.workers().addWorkerDocument(workerId, QStringLiteral("ALTURAS"),
                                           archive(m_heights.pdfPath, QStringLiteral("alturas")),
                                           QString(), m_heights.chosen.join(QStringLiteral(", ")));
        if (m_confined.on && !m_confined.pdfPath.isEmpty())
            db.workers().addWorkerDocument(
                workerId, QStringLiteral("ESPACIO_CONFINADO"),
                archive(m_confined.pdfPath, QStringLiteral("espacios_confinados")), QString(),
                m_confined.chosen.join(QStringLiteral(", ")));
        for (const PendingDocument &pending : std::as_const(m_pending)) {
            QString name = pending.type;
            // Replaces the marker, colon included, because Windows does not allow a colon in file
            // names: "OTRO:SOLDADURA" is archived under the name "certificadoSOLDADURA". The
            // record keeps the type with its marker.
            const qsizetype at = name.indexOf(QStringLiteral("OTRO:"));
            if (at >= 0)
                name.replace(at, 5, QStringLiteral("certificado"));
            db.workers().addWorkerDocument(workerId, pending.type, archive(pending.path, name));
        }
        WorkerQualifications qualifications;
        // A group that is off passes an empty list even if choices are still remembered in the
        // form. The constructor sets the switches from these lists when the worker is opened
        // again.
        qualifications.licenseCategories = m_driver.on ? m_driver.chosen : QStringList();
        qualifications.heightRoles = m_heights.on ? m_heights.chosen : QStringList();
        qualifications.confinedRoles = m_confined.on ? m_confined.chosen : QStringList();
        db.crews().saveWorkerQualifications(workerId, qualifications);
        db.coveredTasks().saveWorkerCoveredTasks(m_branchId, m_coveredTaskIds, workerId);
        // Has to stay the last step of the block: everything that can refuse the record comes
        // before it.
        tx.commit();
    } catch (const std::exception &error) {
        for (const QString &copy : std::as_const(copies))
            QFile::remove(copy);
        // Lets the person correct the problem and try again; the fields, choices and picked paths
        // are all still there.
        m_saving = false;
        updateSaveButton();
        showError(errorMessage(error));
        return false;
    }
    m_saving = false;
    // A slot connected to saved() may destroy the page, so m_saving is reset before the signal and
    // no member is touched afterwards unless the page still exists.
    QPointer<WorkerFormPage> self(this);
    emit saved();
    if (self && !closePage(this))
        close();
    return true;
}
