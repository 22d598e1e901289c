/*
 * Builds overlay dialogs for forms and yes-or-no questions, and opens them without blocking.
 * FormDialog stacks captions and fields in a scrolling column, with the error line and the buttons
 * below it. Its accepting button goes through tryAccept, which asks onAccept whether to close,
 * while ConfirmDialog wires its buttons straight to accept and reject. openDialog shows a dialog,
 * passes its result on and deletes it shortly after, so callers learn the answer from the callback
 * and not from a return value.
 */
#include "widgets/form_dialog.h"

#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/wrapping_button.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Brings a line edit's start back into view when the focus leaves it for
// another field (not for a popup of its own).
class StartShownOnLeave : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The type is tested before the cast, since only a focus event carries a reason.
        if (event->type() == QEvent::FocusOut
            && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
            if (auto *edit = qobject_cast<QLineEdit *>(watched))
                edit->setCursorPosition(0);
        }
        // The filter only observes: false lets the line edit handle the focus change itself.
        return false;
    }
};

} // namespace

// --- FormDialog -------------------------------------------------------------------

FormDialog::FormDialog(QWidget *anchor, const QString &title, int width,
                       const QString &acceptLabel, const QString &objectName)
    : OverlayDialog(anchor)
{
    setObjectName(objectName);
    // As wide as asked when the window leaves room, as tall as the fields.
    setContentWidth(width);
    QVBoxLayout *layout = contentLayout();
    auto *heading = new QLabel(title, panel());
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setProperty("role", QStringLiteral("headline"));
    heading->setWordWrap(true);
    layout->addWidget(heading);

    auto *fields = new QWidget;
    m_fieldsWidget = fields;
    m_fields = new QVBoxLayout(fields);
    m_fields->setContentsMargins(0, 0, 4, 0);
    m_fields->setSpacing(10);
    QScrollArea *scroll = ui::scrollArea(fields, panel());
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    // The stretch gives the scroll area the spare height, while the heading, the error line and
    // the buttons keep their own.
    layout->addWidget(scroll, 1);
    // The error line stands under the fields, outside their scrolling, so a
    // refusal is seen beside the button that caused it however long the form.
    m_errorLabel = new QLabel(panel());
    m_errorLabel->setObjectName(QStringLiteral("dialogError"));
    m_errorLabel->setProperty("role", QStringLiteral("error"));
    // As plain text, angle brackets in an error show as they are instead of being read as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    // A hidden label takes no room in the layout; setError shows it once there is a text.
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                             QStringLiteral("dialogCancel"));
    // A long action ("CREAR PROGRAMACIÓN EXTRAORDINARIA") wraps onto a second
    // line in a narrow window rather than being cut.
    auto *accept = new WrappingButton(acceptLabel);
    accept->setObjectName(QStringLiteral("dialogAccept"));
    accept->setProperty("variant", QStringLiteral("filled"));
    accept->setCursor(Qt::PointingHandCursor);
    m_accept = accept;
    row->addWidget(m_cancel);
    row->addWidget(m_accept);
    layout->addLayout(row);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_accept, &QPushButton::clicked, this, &FormDialog::tryAccept);
}

// Puts the caption, the field and the optional hint one after the other at the end of the column.
// With 4 items already there, the caption goes to place 4, the field to 5 and the hint to 6.
QWidget *FormDialog::addField(const QString &label, QWidget *field, const QString &hint)
{
    QLabel *caption = ui::fieldCaption(label);
    // Read once, before inserting: count() grows with each insertion, while the places below are
    // offsets from the old end.
    const int at = m_fields->count();
    m_fields->insertWidget(at, caption);
    m_fields->insertWidget(at + 1, field);
    // A field that comes filled shows where its text begins, and again once
    // the person moves on from it.
    if (auto *edit = qobject_cast<QLineEdit *>(field)) {
        // A field that already has the focus keeps its cursor where the person is typing.
        if (!edit->hasFocus())
            edit->setCursorPosition(0);
        // The filter is a child of the edit it watches, so it is destroyed together with it.
        edit->installEventFilter(new StartShownOnLeave(edit));
    }
    if (!hint.isEmpty()) {
        auto *under = new QLabel(hint);
        under->setObjectName(QStringLiteral("fieldHint"));
        under->setWordWrap(true);
        under->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(theme::muted.name()));
        m_fields->insertWidget(at + 2, under);
    }
    return field;
}

void FormDialog::addReadOnly(const QString &label, const QString &value)
{
    auto *shown = new QLabel(value);
    shown->setObjectName(QStringLiteral("readOnlyValue"));
    shown->setStyleSheet(QStringLiteral("font-weight: 800;"));
    shown->setWordWrap(true);
    addField(label, shown);
}

// Appends a widget without caption or hint. It scrolls with the fields, and a field added later
// goes below it.
void FormDialog::addWidget(QWidget *widget)
{
    m_fields->addWidget(widget);
}

// An empty text clears the error and hides its line.
void FormDialog::setError(const QString &error)
{
    m_error = error;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
}

// Without a callback the dialog simply accepts. Otherwise false leaves it open with whatever error
// the callback set, and an exception does the same with its own message. An earlier error stays
// until setError is called again.
void FormDialog::tryAccept()
{
    if (!onAccept) {
        accept();
        return;
    }
    // Starts as false, so a callback that throws leaves the dialog open.
    bool close = false;
    try {
        close = onAccept();
    } catch (const std::exception &failure) {
        setError(ui::cleanError(failure));
    }
    // The callback may have closed the dialog itself; accepting is skipped then, so it does not
    // finish twice.
    if (close && isVisible())
        accept();
}

// --- ConfirmDialog ----------------------------------------------------------------

ConfirmDialog::ConfirmDialog(QWidget *anchor, const QString &title, const QString &message,
                             const QString &confirmLabel, bool danger, const QString &objectName)
    : OverlayDialog(anchor)
{
    setObjectName(objectName);
    QVBoxLayout *layout = contentLayout();
    auto *heading = new QLabel(title, panel());
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setProperty("role", QStringLiteral("headline"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto *body = new QLabel(message, panel());
    body->setObjectName(QStringLiteral("dialogMessage"));
    body->setWordWrap(true);
    // A short question still gets 360 pixels, and a long one wraps at 520 instead of widening the
    // dialog.
    body->setMinimumWidth(360);
    body->setMaximumWidth(520);
    layout->addWidget(body);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                                 QStringLiteral("dialogCancel"));
    // `danger` changes only the variant asked of ui::button; the result is the same either way.
    m_confirm = ui::button(confirmLabel, danger ? QStringLiteral("danger") : QStringLiteral("filled"),
                              QStringLiteral("dialogAccept"));
    row->addWidget(cancel);
    row->addWidget(m_confirm);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

// The dialog must be on the heap, because the finished handler deletes it. The caller must not
// keep using the pointer after that.
void openDialog(QDialog *dialog, std::function<void(int)> onFinished)
{
    // Connected before opening. The lambda holds its own copy of onFinished, since open() returns
    // long before the dialog finishes, and the dialog as context drops the handler when it is
    // destroyed.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, onFinished](int result) {
        // The inputs stay a moment for the closing frame, then go.
        QTimer::singleShot(350, dialog, &QObject::deleteLater);
        // Hidden before the callback runs, so onFinished can open another dialog without this one
        // still on screen.
        dialog->hide();
        if (onFinished)
            onFinished(result);
    });
    dialog->open();
}
