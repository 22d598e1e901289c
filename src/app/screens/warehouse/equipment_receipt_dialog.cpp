/*
 * Runs the handover check of an equipment unit: a form of five questions, a piece-by-piece review
 * opened from it, and a view of a stored receipt. The form's setters store an answer and then call
 * showAnswers(), which redraws the form from its members. The review writes its marks into the
 * form as boxes are toggled, and closing it marks the checklist as reviewed. receive() checks the
 * review and the blocking answer, asks for confirmation, and stores a draft before accept(). The
 * three dialogs share a base that scrolls the body between a fixed title and the buttons.
 */
#include "screens/warehouse/equipment_receipt_dialog.h"

#include "widgets/wrapping_button.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"
#include "screens/warehouse/warehouse_order_tables.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/icon_text_label.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace {

// The order in which commentValues() returns the comments. These strings must equal the keys given
// to question() and comment(), since a comment stored under a key absent from this list would
// never be collected.
const QStringList kCommentOrder = {QStringLiteral("clean"), QStringLiteral("checklist"),
                                   QStringLiteral("function"), QStringLiteral("abnormal"),
                                   QStringLiteral("blocks")};

QLabel *bold(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-weight: 800;"));
    return label;
}

// A free function of the row alone, because the constructors need it for the title they pass to
// the base, before their own members exist.
QString codeOf(const Row &receipt)
{
    const QString code = receipt.text(QStringLiteral("equipment_code")).trimmed();
    return code.isEmpty() ? QStringLiteral("SIN CÓDIGO") : code;
}

// A stored JSON column as an object, members in stored order; a missing
// value, unreadable text or anything but an object is an empty object.
nlohmann::ordered_json objectOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return nlohmann::ordered_json::object();
    // The last argument turns parse exceptions off. Malformed text then gives a discarded value,
    // which is not an object and so falls through to the empty one below.
    const nlohmann::ordered_json parsed =
        nlohmann::ordered_json::parse(value.toString().toStdString(), nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::ordered_json::object();
}

} // namespace

// The heading and the scroll area go into the outer layout, while subclasses fill body(). Buttons
// a subclass adds to contentLayout() land below the scroll area and stay in view however long the
// body grows.
ScrollingDialog::ScrollingDialog(QWidget *anchor, const QString &title, int width)
    : OverlayDialog(anchor)
{
    setContentWidth(width);
    auto *heading = new QLabel(title, panel());
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setProperty("role", QStringLiteral("headline"));
    heading->setWordWrap(true);
    contentLayout()->addWidget(heading);
    auto *content = new QWidget;
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(0, 0, 6, 0);
    m_body->setSpacing(10);
    m_scroll = ui::scrollArea(content, panel());
    m_scroll->setObjectName(QStringLiteral("dialogScroll"));
    // The stretch of 1 gives spare height to the scroll area rather than to the heading or the
    // buttons.
    contentLayout()->addWidget(m_scroll, 1);
}

ReceiptStatusLook receiptStatusLook(const QString &status)
{
    if (status == QLatin1String("PENDING"))
        return {QStringLiteral("PENDIENTE DE RECIBIDO"), QStringLiteral("#FFF3CF"), QStringLiteral("#8A6500")};
    if (status == QLatin1String("RECEIVED"))
        return {QStringLiteral("RECIBIDO"), QStringLiteral("#DDF3E6"), QStringLiteral("#1E6B43")};
    if (status == QLatin1String("CHANGE_REQUESTED"))
        return {QStringLiteral("CAMBIO SOLICITADO"), QStringLiteral("#FFE9BE"), QStringLiteral("#9A5E00")};
    if (status == QLatin1String("CANCELLED"))
        return {QStringLiteral("NO RECIBIDO / CANCELADO"), QStringLiteral("#FBE2E2"), QStringLiteral("#A92323")};
    // An unknown status is shown as its own text in neutral colours. An empty status gives an
    // empty label, which is why the receipt view tests for it before calling this.
    return {status, QStringLiteral("#E3EEF7"), theme::primary.name()};
}

// --- Draft --------------------------------------------------------------------------

bool EquipmentReceiptDraft::hasFindings() const
{
    // An untested unit counts as a finding just like a dirty one. The blocking answer is left out:
    // a draft with clean and functionTested true, abnormal false and all pieces present has no
    // findings, whatever its blocks value.
    if (!clean || !functionTested || abnormal)
        return true;
    for (const auto &[component, present] : components)
        if (!present)
            return true;
    return false;
}

// Copies the draft field by field under the names of the answers type. The action is not carried
// over, so it has to be read from the draft itself.
EquipmentReceiptAnswers EquipmentReceiptDraft::answers() const
{
    EquipmentReceiptAnswers answers;
    answers.clean = clean;
    answers.functionTested = functionTested;
    answers.abnormalReported = abnormal;
    answers.blocksOperation = blocks;
    answers.checklist = components;
    answers.comments = comments;
    answers.confirmedWithFindings = confirmedWithFindings;
    return answers;
}

// --- Receipt form -------------------------------------------------------------------

EquipmentReceiptDialog::EquipmentReceiptDialog(QWidget *anchor, const Row &receipt, const QStringList &checklist)
    : ScrollingDialog(anchor, QStringLiteral("RECIBIDO A CONFORMIDAD · ") + codeOf(receipt), 720)
    , m_checklist(checklist)
{
    setObjectName(QStringLiteral("equipmentReceiptDialog"));
    setDismissible(false);
    m_body = body();

    m_body->addWidget(bold(receipt.text(QStringLiteral("equipment_name")) + QStringLiteral(" · ") +
                               receipt.text(QStringLiteral("requested_type")),
                           QStringLiteral("receiptUnit"), nullptr));
    // The last argument says which answer is the finding. For cleanliness and function it is NO,
    // hence false; for the two questions about something abnormal or blocking it is SÍ, hence
    // true.
    m_body->addWidget(question(QStringLiteral("clean"), QStringLiteral("1. ¿ESTÁ LIMPIO?"), false));

    auto *components = ui::card(QStringLiteral("componentsQuestion"));
    auto *componentsLayout = new QHBoxLayout(components);
    auto *componentsText = new QVBoxLayout;
    componentsText->addWidget(bold(QStringLiteral("2. ¿EL EQUIPO CUENTA CON TODAS SUS PIEZAS?"),
                               QStringLiteral("questionText"), components));
    // The text is left empty here because showAnswers() sets it according to whether the review
    // has taken place.
    m_reviewState = new QLabel(components);
    m_reviewState->setObjectName(QStringLiteral("reviewState"));
    m_reviewState->setWordWrap(true);
    componentsText->addWidget(m_reviewState);
    componentsLayout->addLayout(componentsText, 1);
    auto *review = ui::button(QStringLiteral("REVISAR"), QStringLiteral("outlined"),
                                 QStringLiteral("reviewButton"), QString(), components);
    componentsLayout->addWidget(review, 0, Qt::AlignVCenter);
    connect(review, &QPushButton::clicked, this, &EquipmentReceiptDialog::reviewChecklist);
    m_body->addWidget(components);

    // The pieces have no yes/no answer of their own, so this block is not part of a question card.
    // It is shown once the review is done and at least one piece is marked missing.
    m_missingBlock = new QWidget;
    auto *missingLayout = new QVBoxLayout(m_missingBlock);
    missingLayout->setContentsMargins(0, 0, 0, 0);
    missingLayout->addWidget(new QLabel(QStringLiteral("COMENTARIO SOBRE PIEZAS FALTANTES")));
    missingLayout->addWidget(comment(QStringLiteral("checklist")));
    m_body->addWidget(m_missingBlock);

    m_body->addWidget(question(QStringLiteral("function"), QStringLiteral("3. ¿PROBÓ SU FUNCIONAMIENTO?"), false));
    m_body->addWidget(question(QStringLiteral("abnormal"),
                               QStringLiteral("4. ¿NOTA ALGO EXTRAÑO QUE DEBA REPORTARSE?"), true));
    m_body->addWidget(question(QStringLiteral("blocks"),
                               QStringLiteral("5. ¿LOS HALLAZGOS IMPIDEN EL CORRECTO FUNCIONAMIENTO DEL EQUIPO?"),
                               true));
    m_blocksWarning = new QLabel(QStringLiteral("SI ESTA RESPUESTA ES SÍ, EL EQUIPO NO DEBE SER RECIBIDO."));
    m_blocksWarning->setObjectName(QStringLiteral("blocksWarning"));
    m_blocksWarning->setWordWrap(true);
    m_blocksWarning->setStyleSheet(QStringLiteral("color: #C62828; font-weight: 800;"));
    m_body->addWidget(m_blocksWarning);
    m_body->addStretch(1);

    // The row goes into contentLayout() and not into the body, so the actions do not scroll away
    // with the questions.
    auto *buttons = new QHBoxLayout;
    auto *leave = ui::button(QStringLiteral("SALIR"), QStringLiteral("text"), QStringLiteral("leaveButton"));
    // In a narrow window the two longer actions wrap onto two lines.
    const auto wrapping = [](const QString &text, const QString &name) {
        auto *button = new WrappingButton(text);
        button->setObjectName(name);
        button->setProperty("variant", QStringLiteral("outlined"));
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    QPushButton *cancelUnit = wrapping(QStringLiteral("CANCELAR ESTA UNIDAD"), QStringLiteral("cancelUnitButton"));
    QPushButton *change = wrapping(QStringLiteral("SOLICITAR CAMBIO"), QStringLiteral("changeButton"));
    m_receive = ui::button(QStringLiteral("RECIBIR"), QStringLiteral("filled"), QStringLiteral("receiveButton"));
    buttons->addWidget(leave);
    buttons->addStretch(1);
    buttons->addWidget(cancelUnit);
    buttons->addWidget(change);
    buttons->addWidget(m_receive);
    contentLayout()->addLayout(buttons);
    // Leaving rejects the dialog without touching the draft, unlike the other three actions, which
    // store one and accept.
    connect(leave, &QPushButton::clicked, this, &QDialog::reject);
    connect(cancelUnit, &QPushButton::clicked, this, [this] { finishWith(QStringLiteral("CANCEL_UNIT")); });
    connect(change, &QPushButton::clicked, this, [this] { finishWith(QStringLiteral("CHANGE")); });
    connect(m_receive, &QPushButton::clicked, this, &EquipmentReceiptDialog::receive);
    // This has to come last: it uses the review label, the missing-pieces block, the warning and
    // the receive button, all of which are created above.
    showAnswers();
}

// Builds the card of one question and records its widgets in m_questions, where showAnswers()
// finds them. The key ties together the card, its comment field and the member holding the answer,
// so a new question also needs a branch in the handler below and in answerOf().
QWidget *EquipmentReceiptDialog::question(const QString &key, const QString &text, bool findingWhenYes)
{
    auto *card = ui::card(QStringLiteral("question_") + key);
    card->setProperty("questionKey", key);
    auto *layout = new QVBoxLayout(card);
    layout->addWidget(bold(text, QStringLiteral("questionText"), card));
    auto *row = new QHBoxLayout;
    Question entry;
    entry.key = key;
    entry.findingWhenYes = findingWhenYes;
    entry.yes = new QRadioButton(QStringLiteral("SÍ"), card);
    entry.yes->setObjectName(QStringLiteral("answerYes"));
    entry.no = new QRadioButton(QStringLiteral("NO"), card);
    entry.no->setObjectName(QStringLiteral("answerNo"));
    // The group makes the two buttons exclusive, so checking one unchecks the other.
    auto *group = new QButtonGroup(card);
    group->addButton(entry.yes);
    group->addButton(entry.no);
    row->addWidget(entry.yes);
    row->addWidget(entry.no);
    row->addStretch(1);
    layout->addLayout(row);
    entry.commentBlock = new QWidget(card);
    auto *commentLayout = new QVBoxLayout(entry.commentBlock);
    commentLayout->setContentsMargins(0, 0, 0, 0);
    commentLayout->addWidget(new QLabel(QStringLiteral("COMENTARIO DEL HALLAZGO"), entry.commentBlock));
    commentLayout->addWidget(comment(key));
    layout->addWidget(entry.commentBlock);
    // The key is captured by value because the handler outlives this call. Any key other than the
    // three named here is treated as the blocking question, the same fallback answerOf() uses.
    const auto answer = [this, key](bool yes) {
        if (key == QLatin1String("clean"))
            setClean(yes);
        else if (key == QLatin1String("function"))
            setFunctionTested(yes);
        else if (key == QLatin1String("abnormal"))
            setAbnormal(yes);
        else
            setBlocks(yes);
    };
    // clicked fires on the user's action but not on setChecked(). With toggled, the setChecked()
    // calls in showAnswers() would come back here and run the setters again.
    connect(entry.yes, &QRadioButton::clicked, this, [answer] { answer(true); });
    connect(entry.no, &QRadioButton::clicked, this, [answer] { answer(false); });
    // The entry is a copy holding pointers; the widgets themselves belong to the card.
    m_questions.append(entry);
    return card;
}

// Returns the one field kept for a key, creating it on first use, so a second call with the same
// key gives the same widget. A new field has no parent until the caller puts it in a layout, which
// then places it under that layout's widget.
QPlainTextEdit *EquipmentReceiptDialog::comment(const QString &key)
{
    if (QPlainTextEdit *existing = m_comments.value(key))
        return existing;
    auto *edit = new QPlainTextEdit;
    edit->setObjectName(QStringLiteral("comment_") + key);
    applyUpperCase(edit);
    const int line = edit->fontMetrics().lineSpacing();
    // The field is held between two and three text lines plus 14 pixels. With a line spacing of 16
    // that is 46 to 62 pixels.
    edit->setMinimumHeight(line * 2 + 14);
    edit->setMaximumHeight(line * 3 + 14);
    m_comments.insert(key, edit);
    return edit;
}

bool EquipmentReceiptDialog::answerOf(const QString &key) const
{
    if (key == QLatin1String("clean"))
        return m_clean;
    if (key == QLatin1String("function"))
        return m_function;
    if (key == QLatin1String("abnormal"))
        return m_abnormal;
    return m_blocks;
}

// Brings the whole form in line with the stored answers. It reads members and changes widgets,
// never the reverse, so calling it repeatedly is harmless and a setter need not know which parts
// depend on its value.
void EquipmentReceiptDialog::showAnswers()
{
    for (const Question &entry : std::as_const(m_questions)) {
        const bool yes = answerOf(entry.key);
        // An exclusive group ignores setChecked(false) on its checked button. Going from SÍ to NO,
        // this call therefore does nothing and the next one moves the mark; both are needed to
        // cover the two directions.
        entry.yes->setChecked(yes);
        entry.no->setChecked(!yes);
        // The comment shows when the answer is the finding. For "clean" answered NO, false ==
        // false shows it; for "abnormal" answered NO, false == true hides it.
        entry.commentBlock->setVisible(yes == entry.findingWhenYes);
    }
    m_reviewState->setText(m_reviewed ? QStringLiteral("CHECK LIST REVISADO")
                                      : QStringLiteral("PRESIONA REVISAR PARA VALIDAR PIEZA POR PIEZA"));
    // Both conditions matter: a piece unticked while the review is still open already counts as
    // missing, but the comment waits until the review closes.
    m_missingBlock->setVisible(m_reviewed && componentsMissing());
    m_blocksWarning->setVisible(m_blocks);
    m_receive->setEnabled(!m_blocks);
}

void EquipmentReceiptDialog::setClean(bool yes)
{
    m_clean = yes;
    showAnswers();
}

void EquipmentReceiptDialog::setFunctionTested(bool yes)
{
    m_function = yes;
    showAnswers();
}

void EquipmentReceiptDialog::setAbnormal(bool yes)
{
    m_abnormal = yes;
    showAnswers();
}

void EquipmentReceiptDialog::setBlocks(bool yes)
{
    m_blocks = yes;
    showAnswers();
}

// Records the mark of one piece by name. A name that is not in the list changes nothing, and
// entries sharing the name all take the mark.
void EquipmentReceiptDialog::setComponentPresent(const QString &component, bool present)
{
    // The marks start out empty and are filled from the checklist with every piece present. With
    // pieces A and B, marking B as missing first gives A true, B true, and then B false.
    if (m_components.isEmpty())
        for (const QString &name : std::as_const(m_checklist))
            m_components.append({name, true});
    for (auto &[name, mark] : m_components)
        if (name == component)
            mark = present;
    showAnswers();
}

void EquipmentReceiptDialog::markReviewed()
{
    m_reviewed = true;
    showAnswers();
}

// An empty list has nothing missing, so a unit without a checklist, or one not yet reviewed,
// yields false here.
bool EquipmentReceiptDialog::componentsMissing() const
{
    for (const auto &[name, present] : m_components)
        if (!present)
            return true;
    return false;
}

// The same rule as EquipmentReceiptDraft::hasFindings(), applied to the form's current members;
// the two have to be changed together. The blocking answer is again left out, since receive()
// stops on it before asking this.
bool EquipmentReceiptDialog::hasFinding() const
{
    return !m_clean || !m_function || m_abnormal || componentsMissing();
}

QList<std::pair<QString, QString>> EquipmentReceiptDialog::commentValues() const
{
    QList<std::pair<QString, QString>> values;
    for (const QString &key : kCommentOrder) {
        const QPlainTextEdit *edit = m_comments.value(key);
        // Fields holding nothing but spaces are dropped by the trim, and a key without a field
        // gives an empty text and is dropped as well.
        const QString text = edit ? edit->toPlainText().trimmed() : QString();
        if (!text.isEmpty())
            values.append({key, text});
    }
    return values;
}

void EquipmentReceiptDialog::reviewChecklist()
{
    // The marks must exist before the review is built, because it makes one row per mark. On a
    // later opening the list is no longer empty, so earlier marks are kept and shown again.
    if (m_components.isEmpty())
        for (const QString &name : std::as_const(m_checklist))
            m_components.append({name, true});
    auto *review = new EquipmentChecklistReview(this, m_components);
    QPointer<EquipmentReceiptDialog> self(this);
    // The result is ignored because the marks have already reached the form while the review was
    // open; closing it is what counts as reviewed. The guarded pointer covers a form destroyed
    // before the callback runs.
    openDialog(review, [self](int) {
        if (self)
            self->markReviewed();
    });
}

// Ends the form for an action other than receiving. The draft carries the action alone, its other
// fields keeping their defaults, so answers and comments typed so far are not passed on. It is
// stored before accept() because closing may trigger code that reads it.
void EquipmentReceiptDialog::finishWith(const QString &action)
{
    EquipmentReceiptDraft draft;
    draft.action = action;
    m_draft = draft;
    accept();
}

// Checks in order: no question already open, checklist reviewed, nothing blocking. The
// confirmation then opens without waiting, and the draft is built in its callback.
void EquipmentReceiptDialog::receive()
{
    // Prevents a second call from opening another confirmation on top of the first.
    if (m_asking)
        return;
    // A unit without a checklist has no pieces to validate, so the review is not demanded for it.
    if (!m_reviewed && !m_checklist.isEmpty()) {
        SnackBar::show(this, kReviewFirst, 4000);
        return;
    }
    // The button is already disabled in this state; the test also stops a direct call to
    // receive().
    if (m_blocks) {
        SnackBar::show(this, kBlocked, 4000);
        return;
    }
    // Taken once, it selects the question and is also what the draft records as
    // confirmedWithFindings, so the draft matches the question the user actually agreed to.
    const bool findings = hasFinding();
    auto *ask = findings
                    ? remissionUi::backQuestion(this, QStringLiteral("RECIBIR CON HALLAZGOS"),
                                        QStringLiteral("¿DESEAS RECIBIR EL EQUIPO AÚN CON LOS HALLAZGOS? LAS "
                                                       "RESPUESTAS Y COMENTARIOS QUEDARÁN COMO EVIDENCIA."),
                                        QStringLiteral("RECIBIR DE TODOS MODOS"), false,
                                        QStringLiteral("receiveWithFindingsDialog"))
                    : remissionUi::backQuestion(this, QStringLiteral("RECIBIDO A CONFORMIDAD"),
                                        QStringLiteral("ALMACÉN NO SE HACE RESPONSABLE DE LOS EQUIPOS RECIBIDOS A "
                                                       "CONFORMIDAD. VERIFICA QUE TODO ESTÉ BIEN CON ESTE EQUIPO."),
                                        QStringLiteral("RECIBIR"), false, QStringLiteral("receiveCleanDialog"));
    m_asking = true;
    QPointer<EquipmentReceiptDialog> self(this);
    openDialog(ask, [self, findings](int result) {
        if (!self)
            return;
        // Cleared before the result is examined, so that declining the question leaves the form
        // ready for another attempt.
        self->m_asking = false;
        // The form may have been closed while the question was open. A hidden form must not be
        // accepted with a new draft.
        if (result != QDialog::Accepted || !self->isVisible())
            return;
        EquipmentReceiptDraft draft;
        draft.action = QStringLiteral("RECEIVE");
        draft.clean = self->m_clean;
        draft.functionTested = self->m_function;
        draft.abnormal = self->m_abnormal;
        draft.blocks = self->m_blocks;
        draft.confirmedWithFindings = findings;
        draft.components = self->m_components;
        draft.comments = self->commentValues();
        self->m_draft = draft;
        self->accept();
    });
}

// --- Component review -------------------------------------------------------------------

EquipmentChecklistReview::EquipmentChecklistReview(EquipmentReceiptDialog *receipt,
                                                   const QList<std::pair<QString, bool>> &components)
    : ScrollingDialog(receipt, QStringLiteral("REVISAR CHECK LIST DEL EQUIPO"), 560)
{
    setObjectName(QStringLiteral("checklistReviewDialog"));
    setDismissible(false);
    QVBoxLayout *body = this->body();
    // The dialog still opens without pieces: it shows this notice, and closing it marks the form
    // as reviewed as usual.
    if (components.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("ESTE EQUIPO NO TIENE PIEZAS CONFIGURADAS EN SU CHECK LIST."));
        empty->setObjectName(QStringLiteral("noComponents"));
        empty->setWordWrap(true);
        body->addWidget(empty);
    }
    // The handlers below call the form directly, so they hold a guarded pointer that turns null if
    // the form is destroyed first.
    QPointer<EquipmentReceiptDialog> owner(receipt);
    for (const auto &[name, present] : components) {
        auto *row = new QWidget;
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(0);
        auto *box = new QCheckBox(name, row);
        box->setObjectName(QStringLiteral("componentBox"));
        box->setProperty("component", name);
        // Set before the signal is connected, so showing the existing mark does not report it back
        // to the form as a change.
        box->setChecked(present);
        auto *state = new QLabel(present ? QStringLiteral("PRESENTE") : QStringLiteral("FALTANTE"), row);
        state->setObjectName(QStringLiteral("componentState"));
        state->setStyleSheet(QStringLiteral("margin-left: 26px; color: %1;").arg(theme::muted.name()));
        rowLayout->addWidget(box);
        rowLayout->addWidget(state);
        body->addWidget(row);
        // The handler needs its own copy: the structured binding refers to an element of the
        // caller's list, and lambdas cannot capture such bindings before C++20.
        const QString component = name;
        // The mark reaches the form on each toggle, not when LISTO is pressed, so there is no
        // separate step that applies or discards the changes.
        connect(box, &QCheckBox::toggled, this, [owner, component, state](bool on) {
            state->setText(on ? QStringLiteral("PRESENTE") : QStringLiteral("FALTANTE"));
            if (owner)
                owner->setComponentPresent(component, on);
        });
    }
    body->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *done = ui::button(QStringLiteral("LISTO"), QStringLiteral("filled"), QStringLiteral("reviewDone"));
    row->addWidget(done);
    contentLayout()->addLayout(row);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

// Looks the box up by its stored property rather than its visible text. The first match wins, and
// an unknown piece gives null, which the caller has to expect.
QCheckBox *EquipmentChecklistReview::componentBox(const QString &component) const
{
    for (QCheckBox *box : findChildren<QCheckBox *>(QStringLiteral("componentBox")))
        if (box->property("component").toString() == component)
            return box;
    return nullptr;
}

// --- Receipt view -------------------------------------------------------------------

EquipmentReceiptViewDialog::EquipmentReceiptViewDialog(QWidget *anchor, const Row &receipt)
    : ScrollingDialog(anchor,
                      codeOf(receipt) + QStringLiteral(" · ") +
                          (receipt.text(QStringLiteral("status")).isEmpty()
                               ? QStringLiteral("PENDIENTE")
                               : receiptStatusLook(receipt.text(QStringLiteral("status"))).label),
                      620)
{
    setObjectName(QStringLiteral("equipmentReceiptView"));
    QVBoxLayout *body = this->body();
    const auto line = [body](const QString &text, bool heavy = false, const QString &icon = QString()) {
        // The colour is green for the "check" icon and theme::error for any other name. Lines
        // without an icon pass an empty name and so also carry theme::error as their icon colour.
        auto *label = new IconTextLabel(icon, text, icon == QLatin1String("check") ? QColor(0x17, 0x83, 0x4F) : theme::error);
        label->setObjectName(QStringLiteral("viewLine"));
        label->setWordWrap(true);
        if (heavy)
            label->setStyleSheet(QStringLiteral("font-weight: 800;"));
        body->addWidget(label);
    };
    line(receipt.text(QStringLiteral("equipment_name")), true);
    const nlohmann::ordered_json answers = objectOf(receipt.value(QStringLiteral("responses_json")));
    // Without stored answers the block is skipped; otherwise yesNo() would print four times NO for
    // a receipt nobody has answered.
    if (!answers.empty()) {
        const auto yesNo = [&answers](const char *key) {
            const auto at = answers.find(key);
            // The type is tested before get<bool>(), which throws on a value of another type. A
            // missing key or a non-boolean reads as NO: {"clean": "true"} holds a string and shows
            // LIMPIO: NO.
            const bool yes = at != answers.end() && at->is_boolean() && at->get<bool>();
            return yes ? QStringLiteral("SÍ") : QStringLiteral("NO");
        };
        line(QStringLiteral("LIMPIO: ") + yesNo("clean"));
        line(QStringLiteral("FUNCIONAMIENTO PROBADO: ") + yesNo("function_tested"));
        line(QStringLiteral("REPORTÓ ALGO EXTRAÑO: ") + yesNo("abnormal_reported"));
        line(QStringLiteral("HALLAZGOS IMPIDEN FUNCIONAMIENTO: ") + yesNo("blocks_operation"));
    }
    const nlohmann::ordered_json checklist = objectOf(receipt.value(QStringLiteral("checklist_json")));
    if (!checklist.empty()) {
        line(QStringLiteral("CHECK LIST"), true);
        // Pieces appear in stored order, which ordered_json preserves. A value that is not a
        // boolean true, including text or null, gets the "close" icon.
        for (const auto &[component, present] : checklist.items())
            line(QString::fromStdString(component), false,
                 present.is_boolean() && present.get<bool>() ? QStringLiteral("check") : QStringLiteral("close"));
    }
    const nlohmann::ordered_json comments = objectOf(receipt.value(QStringLiteral("comments_json")));
    if (!comments.empty()) {
        line(QStringLiteral("COMENTARIOS / HALLAZGOS"), true);
        // A comment that is not a string is shown as its JSON text instead of making
        // get<std::string>() throw. An entry "clean" with the text "POLVO" becomes "CLEAN: POLVO".
        for (const auto &[key, text] : comments.items())
            line(QString::fromStdString(key).toUpper() + QStringLiteral(": ") +
                 QString::fromStdString(text.is_string() ? text.get<std::string>() : text.dump()));
    }
    const QString result = receipt.text(QStringLiteral("result_message")).trimmed();
    if (!result.isEmpty())
        line(result, true);
    body->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *close = ui::button(QStringLiteral("CERRAR"), QStringLiteral("filled"), QStringLiteral("viewClose"));
    row->addWidget(close);
    contentLayout()->addLayout(row);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// Collects the title and the lines made by the constructor by their object names, so a label under
// another name is left out of the result.
QStringList EquipmentReceiptViewDialog::lines() const
{
    QStringList texts;
    for (const QLabel *label : findChildren<QLabel *>())
        if (label->objectName() == QLatin1String("dialogTitle") || label->objectName() == QLatin1String("viewLine"))
            texts.append(label->text());
    return texts;
}
