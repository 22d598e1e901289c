/*
 * Builds the modal form for one catalog entry and hands back its five texts. The constructor
 * creates the fields and wires their counters first, then fills in the starting texts, so the same
 * change handlers that serve typing also count and limit the prefilled text. The confirm button
 * runs a blank check that either shows messages under the fields or accepts the dialog. The static
 * entry point runs the dialog to its end and reads the texts out while the widgets still exist.
 */
#include "screens/workforce/covered_task_dialog.h"
#include "widgets/ui_kit.h"


#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A multi-line field that keeps at most `limit` characters and shows how many
// it holds.
QPlainTextEdit *limitedText(const QString &objectName, int limit, int minLines, int maxLines,
                            QLabel *counter, QWidget *parent)
{
    // The limit is enforced after the fact: each textChanged runs the lambda, which cuts the text
    // back and rewrites the counter. Pasting 5003 characters into a field limited to 5000 keeps
    // the first 5000 and shows "5000/5000".
    auto *edit = new QPlainTextEdit(parent);
    edit->setObjectName(objectName);
    // Heights follow the font, plus 14 pixels beyond the lines themselves. With a line spacing of
    // 16, 3 to 7 lines give a field between 62 and 126 pixels high; longer text scrolls inside it.
    const int line = edit->fontMetrics().lineSpacing();
    edit->setMinimumHeight(minLines * line + 14);
    edit->setMaximumHeight(maxLines * line + 14);
    const auto update = [edit, counter, limit] {
        const QString text = edit->toPlainText();
        if (text.size() > limit) {
            // setPlainText would emit textChanged again and re-enter this lambda, so the edit's
            // signals stay blocked until the block ends.
            const QSignalBlocker block(edit);
            edit->setPlainText(text.left(limit));
            // Replacing the whole text puts the cursor back at the start, so it is moved to the
            // end for typing to continue there.
            QTextCursor cursor = edit->textCursor();
            cursor.movePosition(QTextCursor::End);
            edit->setTextCursor(cursor);
        }
        // Reads the text again, since it may just have been cut.
        counter->setText(QStringLiteral("%1/%2").arg(edit->toPlainText().size()).arg(limit));
    };
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, update);
    // Run once by hand so that the counter reads "0/limit" before any change arrives.
    update();
    return edit;
}

QLabel *counterLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setAlignment(Qt::AlignRight);
    label->setStyleSheet(QStringLiteral("font-size: 11px; color: #5F6F7D;"));
    return label;
}

QLabel *errorLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setStyleSheet(QStringLiteral("font-size: 12px; color: #BA1A1A;"));
    // Hidden explicitly, so it stays hidden when its parent is shown; confirm() decides when it
    // appears.
    label->hide();
    return label;
}

} // namespace

// The item decides only the wording (edit or create) and the fallback texts; a draft, when given,
// supplies the field contents instead. A non-empty failure adds a message above the fields.
CoveredTaskDialog::CoveredTaskDialog(QWidget *anchor,
                                     const std::optional<CoveredTaskCatalogItem> &item,
                                     const std::optional<CoveredTaskDraft> &draft,
                                     const QString &failure)
    : OverlayDialog(anchor)
{
    setObjectName(QStringLiteral("coveredTaskDialog"));
    QVBoxLayout *content = contentLayout();
    content->addWidget(ui::title(
        item ? QStringLiteral("EDITAR TAREA CUBIERTA") : QStringLiteral("AGREGAR TAREA CUBIERTA"),
        this));

    // Created without a parent; the scroll area takes ownership in setWidget() below.
    auto *form = new QWidget;
    auto *fields = new QVBoxLayout(form);
    fields->setContentsMargins(0, 0, 8, 0);

    if (!failure.isEmpty()) {
        auto *refusal = new QLabel(failure, form);
        refusal->setObjectName(QStringLiteral("taskDialogFailure"));
        refusal->setWordWrap(true);
        refusal->setStyleSheet(QStringLiteral("color: #D32F2F; font-weight: 700;"));
        fields->addWidget(refusal);
    }

    const auto label = [form](const QString &text) {
        auto *l = new QLabel(text, form);
        l->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 12px;"));
        return l;
    };

    fields->addWidget(label(QStringLiteral("CÓDIGO *")));
    m_code = new QLineEdit(form);
    m_code->setObjectName(QStringLiteral("taskCode"));
    m_code->setPlaceholderText(QStringLiteral("EJ. 0001"));
    // QLineEdit applies this limit to setText() as well as to typing, so a longer prefilled code
    // would be cut to 30 characters.
    m_code->setMaxLength(30);
    // A hint for input methods such as on-screen keyboards; it converts nothing, so lower-case
    // text can still reach draft().
    m_code->setInputMethodHints(Qt::ImhUppercaseOnly);
    fields->addWidget(m_code);
    auto *codeCounter = counterLabel(form);
    fields->addWidget(codeCounter);
    m_codeError = errorLabel(QStringLiteral("taskCodeError"), form);
    fields->addWidget(m_codeError);

    fields->addWidget(label(QStringLiteral("NOMBRE DE LA TAREA *")));
    m_name = new QLineEdit(form);
    m_name->setObjectName(QStringLiteral("taskName"));
    m_name->setMaxLength(220);
    m_name->setInputMethodHints(Qt::ImhUppercaseOnly);
    fields->addWidget(m_name);
    auto *nameCounter = counterLabel(form);
    fields->addWidget(nameCounter);
    m_nameError = errorLabel(QStringLiteral("taskNameError"), form);
    fields->addWidget(m_nameError);

    // The inner lambda copies both pointers, so it stays valid after this helper returns. The
    // limit is read from the edit itself, which means setMaxLength() must come before this call
    // for the first count to be right.
    const auto lineCounter = [](QLineEdit *edit, QLabel *counter) {
        const auto update = [edit, counter] {
            counter->setText(QStringLiteral("%1/%2").arg(edit->text().size()).arg(edit->maxLength()));
        };
        QObject::connect(edit, &QLineEdit::textChanged, counter, update);
        update();
    };
    lineCounter(m_code, codeCounter);
    lineCounter(m_name, nameCounter);

    fields->addWidget(label(QStringLiteral("DESCRIPCIÓN")));
    auto *descriptionCounter = counterLabel(form);
    m_description = limitedText(QStringLiteral("taskDescription"), 5000, 3, 7,
                                descriptionCounter, form);
    fields->addWidget(m_description);
    fields->addWidget(descriptionCounter);

    fields->addWidget(label(QStringLiteral("PROCEDIMIENTOS")));
    auto *proceduresCounter = counterLabel(form);
    m_procedures = limitedText(QStringLiteral("taskProcedures"), 8000, 3, 8, proceduresCounter,
                               form);
    fields->addWidget(m_procedures);
    fields->addWidget(proceduresCounter);

    fields->addWidget(label(QStringLiteral("CONOCIMIENTOS")));
    auto *knowledgeCounter = counterLabel(form);
    m_knowledge = limitedText(QStringLiteral("taskKnowledge"), 8000, 3, 8, knowledgeCounter, form);
    fields->addWidget(m_knowledge);
    fields->addWidget(knowledgeCounter);

    // Only the form scrolls. The title and the buttons sit outside it and stay visible in a low
    // window, while the stretch of 1 gives the form the spare height.
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(form);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    setContentWidth(740);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->addWidget(scroll, 1);

    auto *cancel = ui::outlinedButton(QStringLiteral("CANCELAR"), this);
    cancel->setObjectName(QStringLiteral("cancelTask"));
    auto *save = ui::filledButton(item ? QStringLiteral("GUARDAR") : QStringLiteral("CREAR"),
                                           this);
    save->setObjectName(QStringLiteral("confirmTask"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &CoveredTaskDialog::confirm);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(save);
    content->addLayout(actions);

    // The draft wins over the item, and with neither all fields start empty. If the item has code
    // "0001" and the draft "0002", the field shows "0002" under the edit title. The braces fill
    // CoveredTaskDraft by position and all five members are strings, so a swapped pair would
    // compile unnoticed.
    const CoveredTaskDraft start =
        draft ? *draft
              : (item ? CoveredTaskDraft{item->code, item->name, item->description,
                                         item->procedures, item->knowledge}
                      : CoveredTaskDraft{});
    // Filled only after the counters are connected, so each of these calls updates its counter and
    // applies its limit.
    m_code->setText(start.code);
    m_name->setText(start.name);
    m_description->setPlainText(start.description);
    m_procedures->setPlainText(start.procedures);
    m_knowledge->setPlainText(start.knowledge);
    // Deferred to the event loop, so the focus request runs once exec() is processing events
    // rather than during construction. With m_code as the receiver, the call is dropped if the
    // field is gone by then.
    QTimer::singleShot(0, m_code, qOverload<>(&QWidget::setFocus));
}

// Returns the texts untrimmed, in the member order of CoveredTaskDraft, which the braces rely on.
CoveredTaskDraft CoveredTaskDialog::draft() const
{
    return {m_code->text(), m_name->text(), m_description->toPlainText(),
            m_procedures->toPlainText(), m_knowledge->toPlainText()};
}

// Both fields are checked before deciding, so two blanks show two messages at once, and a
// corrected field loses its message on the next attempt. Trimming serves the test only: "   " is
// refused, while " 0001 " passes and leaves draft() with its spaces.
void CoveredTaskDialog::confirm()
{
    const bool codeOk = !m_code->text().trimmed().isEmpty();
    const bool nameOk = !m_name->text().trimmed().isEmpty();
    m_codeError->setText(QStringLiteral("INGRESA EL CÓDIGO."));
    m_codeError->setVisible(!codeOk);
    m_nameError->setText(QStringLiteral("INGRESA EL NOMBRE DE LA TAREA."));
    m_nameError->setVisible(!nameOk);
    if (codeOk && nameOk)
        accept();
}

// exec() blocks until the dialog closes. The draft is copied out before the local dialog and its
// fields are destroyed, and any result other than Accepted gives nullopt, so the caller can tell a
// cancel from an entry.
std::optional<CoveredTaskDraft>
CoveredTaskDialog::ask(QWidget *anchor, const std::optional<CoveredTaskCatalogItem> &item,
                       const std::optional<CoveredTaskDraft> &draft, const QString &failure)
{
    CoveredTaskDialog dialog(anchor, item, draft, failure);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.draft();
}
