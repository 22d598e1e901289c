/*
 * Builds the styled widgets and the two overlay dialogs that organization screens are put together
 * from. The orgUi helpers create a widget, set its name and look, and hand it back for the caller
 * to place; FormDialog and ConfirmDialog use them too. A dialog is created on an anchor, filled
 * with fields if it is a form, then passed to openDialog(), which shows it without blocking,
 * reports the result through a callback and deletes it afterwards. A form's accept button closes
 * it only when its onAccept handler agrees, or when there is no handler.
 */
#include "screens/organization/organization_ui.h"

#include "data/errors.h"
#include "screens/shell/shell_icons.h"
#include "services/sync/sync_client_link.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orgUi {

// Strips technical labels so that only the readable part is shown. Each label is looked for
// anywhere in the message and its first occurrence removed, so "StateError: Bad state: X" loses
// both and becomes "X".
QString cleanError(const std::exception &error)
{
    QString message = errorMessage(error);
    for (const char *label : {"Bad state: ", "Invalid argument(s): ", "StateError: ", "ArgumentError: "}) {
        const QString prefix = QString::fromLatin1(label);
        const qsizetype at = message.indexOf(prefix);
        if (at >= 0)
            message.remove(at, prefix.size());
    }
    return message;
}

bool purgeRunning()
{
    return syncClient::link().isPurging();
}

QPushButton *button(const QString &text, const QString &variant, const QString &objectName,
                    const QString &icon, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setProperty("variant", variant);
    b->setCursor(Qt::PointingHandCursor);
    if (!icon.isEmpty()) {
        // Filled and danger buttons get a white icon; every other variant gets one in the primary
        // colour.
        const bool onColour = variant == QLatin1String("filled") || variant == QLatin1String("danger");
        b->setIcon(shellIcons::icon(icon, onColour ? QColor(Qt::white) : theme::primary));
    }
    return b;
}

QFrame *card(const QString &objectName, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setProperty("card", true);
    frame->setAttribute(Qt::WA_StyledBackground);
    // The object name goes into the selector, so the border and background apply to this frame and
    // not to frames nested in it. The name must therefore be non-empty and usable as a stylesheet
    // id.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; "
                                        "border-radius: 18px; }")
                             .arg(objectName, theme::surface.name(), theme::outlineLight.name()));
    return frame;
}

// Hands back the row and the back button through `row` and `back`, which are written
// unconditionally and must not be null. The row holds just the back button so far; the caller adds
// the rest after it and connects the click.
QFrame *appBar(QWidget *parent, QHBoxLayout **row, QToolButton **back, int rightMargin)
{
    auto *bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setStyleSheet(
        QStringLiteral("QFrame#appBar { background: #FFFEFA; border-bottom: 1px solid #D5E3EF; }"));
    *row = new QHBoxLayout(bar);
    (*row)->setContentsMargins(8, 6, rightMargin, 6);
    *back = new QToolButton(bar);
    (*back)->setObjectName(QStringLiteral("backButton"));
    (*back)->setText(QStringLiteral("←"));
    (*back)->setToolTip(QStringLiteral("VOLVER"));
    (*back)->setAutoRaise(true);
    (*back)->setFixedSize(40, 40);
    (*back)->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    (*row)->addWidget(*back);
    return bar;
}

QLabel *text(const QString &content, const QString &role, const QString &objectName,
             QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    label->setObjectName(objectName);
    if (!role.isEmpty())
        label->setProperty("role", role);
    label->setWordWrap(true);
    return label;
}

QLabel *chip(const QString &content, const QString &objectName, const QString &icon,
             QWidget *parent)
{
    QString html = content.toHtmlEscaped();
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    if (!icon.isEmpty()) {
        label->setTextFormat(Qt::PlainText);
        label->setText(QStringLiteral("● ") + content);
    } else {
        label->setText(content);
    }
    // Keeps the bare content readable from the widget, since text() may start with the bullet.
    label->setProperty("chipText", content);
    label->setStyleSheet(QStringLiteral("QLabel { background: #E3EEF7; color: %1; border-radius: 12px; "
                                        "padding: 4px 10px; font-size: 12px; font-weight: 700; }")
                             .arg(theme::primary.name()));
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

QLabel *avatar(const QString &icon, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("avatar"));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    // The icon takes 11/20 of the circle in whole pixels: a size of 40 gives a 22 pixel icon, and
    // the radius of 20 below makes the square label round.
    label->setPixmap(shellIcons::pixmap(icon, size * 11 / 20, theme::primary));
    label->setStyleSheet(QStringLiteral("background: #E3EEF7; border-radius: %1px;").arg(size / 2));
    return label;
}

QScrollArea *scrollArea(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // With no horizontal bar the content has to fit the viewport width, which is why it is
    // resizable and the labels in it wrap.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns the content's background filling on; done earlier,
    // it would be undone and the panel behind would be covered.
    content->setAutoFillBackground(false);
    return area;
}

void showSnack(QWidget *anchor, const QString &message, bool error)
{
    SnackBar *bar = SnackBar::show(anchor, message);
    // The bar is restyled only if one was returned; plain messages keep the snack bar's own
    // colours.
    if (bar && error) {
        bar->setStyleSheet(QStringLiteral("QFrame#snackBar { background: %1; border-radius: 10px; }")
                               .arg(theme::error.name()));
    }
}

QCheckBox *switchBox(const QString &label, bool on, const QString &objectName, QWidget *parent)
{
    auto *box = new QCheckBox(label, parent);
    box->setObjectName(objectName);
    // Set before the caller can connect to the box, so the initial state triggers no handler.
    box->setChecked(on);
    box->setStyleSheet(QStringLiteral("QCheckBox { font-weight: 700; }"));
    return box;
}

} // namespace orgUi

// --- FormDialog -------------------------------------------------------------------

FormDialog::FormDialog(QWidget *anchor, const QString &title, int width,
                       const QString &acceptLabel, const QString &objectName)
    : OverlayDialog(anchor)
    , m_width(width)
{
    setObjectName(objectName);
    QVBoxLayout *layout = contentLayout();
    auto *heading = new QLabel(title, panel());
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setProperty("role", QStringLiteral("headline"));
    layout->addWidget(heading);

    auto *fields = new QWidget;
    m_fieldsWidget = fields;
    m_fields = new QVBoxLayout(fields);
    m_fields->setContentsMargins(0, 0, 4, 0);
    m_fields->setSpacing(10);
    // The error label stays the last entry of the field column. addField() and addWidget() look up
    // its position and insert in front of it, so it must exist before either is called.
    m_errorLabel = new QLabel(fields);
    m_errorLabel->setObjectName(QStringLiteral("dialogError"));
    m_errorLabel->setProperty("role", QStringLiteral("error"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    m_fields->addWidget(m_errorLabel);
    QScrollArea *scroll = orgUi::scrollArea(fields, panel());
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    layout->addWidget(scroll, 1);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = orgUi::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                             QStringLiteral("dialogCancel"));
    m_accept = orgUi::button(acceptLabel, QStringLiteral("filled"), QStringLiteral("dialogAccept"));
    row->addWidget(m_cancel);
    row->addWidget(m_accept);
    layout->addLayout(row);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Accept goes through tryAccept() instead of straight to QDialog::accept(), so that the
    // handler can keep the form open.
    connect(m_accept, &QPushButton::clicked, this, &FormDialog::tryAccept);
}

QWidget *FormDialog::addField(const QString &label, QWidget *field, const QString &hint)
{
    auto *caption = new QLabel(label);
    caption->setObjectName(QStringLiteral("fieldLabel"));
    caption->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700; color: %1;")
                               .arg(theme::muted.name()));
    // Caption, field and hint take consecutive places and push the error label down. In an empty
    // form it sits at 0: the three land at 0, 1 and 2, the label moves to 3, and the next field
    // starts there.
    const int at = m_fields->indexOf(m_errorLabel);
    m_fields->insertWidget(at, caption);
    m_fields->insertWidget(at + 1, field);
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

void FormDialog::addWidget(QWidget *widget)
{
    m_fields->insertWidget(m_fields->indexOf(m_errorLabel), widget);
}

// An empty text clears the error and hides the label, so it takes no space in the form.
void FormDialog::setError(const QString &error)
{
    m_error = error;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
}

void FormDialog::tryAccept()
{
    if (!onAccept) {
        accept();
        return;
    }
    // Stays false when onAccept throws, so a failed save leaves the form open with its inputs and
    // the reason. Only exceptions derived from std::exception are caught here.
    bool close = false;
    try {
        close = onAccept();
    } catch (const std::exception &failure) {
        setError(orgUi::cleanError(failure));
    }
    // The handler may already have closed the dialog itself; the visibility check keeps it from
    // being finished a second time.
    if (close && isVisible())
        accept();
}

// Measures the field column directly as well as the panel, because a scroll area limits its own
// size hint and a long form would otherwise open too short.
QRect FormDialog::panelGeometry() const
{
    QRect area = OverlayDialog::panelGeometry();
    // The panel is 48 pixels wider than the requested width, but leaves at least 48 pixels of the
    // window free. A requested 420 gives 468 in a window 1000 wide, and 352 in one 400 wide. The
    // inner qMax keeps a tiny window from giving a negative width.
    const int width = qMin(m_width + 48, qMax(0, this->width() - 48));
    // As tall as the fields need (title and buttons around them), within the window.
    const int wanted = qMax(panel()->sizeHint().height() + 40, m_fieldsWidget->sizeHint().height() + 160);
    const int height = qMin(wanted, qMax(0, this->height() - 48));
    return QRect((this->width() - width) / 2, (this->height() - height) / 2, width,
                 qMax(height, area.height()));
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
    layout->addWidget(heading);
    auto *body = new QLabel(message, panel());
    body->setObjectName(QStringLiteral("dialogMessage"));
    body->setWordWrap(true);
    // The wrapping text needs a width range: without a minimum it could fold into a narrow, tall
    // column.
    body->setMinimumWidth(360);
    body->setMaximumWidth(520);
    layout->addWidget(body);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = orgUi::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                                 QStringLiteral("dialogCancel"));
    m_confirm = orgUi::button(confirmLabel, danger ? QStringLiteral("danger") : QStringLiteral("filled"),
                              QStringLiteral("dialogAccept"));
    row->addWidget(cancel);
    row->addWidget(m_confirm);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // There is nothing to validate here, so both buttons end the dialog directly and the answer
    // arrives as the result code of finished.
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

// Returns at once; the answer comes later through `onFinished`, for a cancel as well as an accept.
// The dialog must be allocated with new and not deleted by the caller, as it is deleted here after
// it finishes. `onFinished` may be empty, and can still read the dialog's inputs when it is
// called.
void openDialog(QDialog *dialog, std::function<void(int)> onFinished)
{
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, onFinished](int result) {
        // The inputs stay a moment for the closing frame, then go.
        QTimer::singleShot(350, dialog, &QObject::deleteLater);
        dialog->hide();
        if (onFinished)
            onFinished(result);
    });
    // Opened only after the connection is made, so no result can be missed.
    dialog->open();
}
