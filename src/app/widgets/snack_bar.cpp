/*
 * Floats a short message over the bottom of a window and removes it after a delay. show()
 * schedules the deletion of earlier bars, builds the new one and sets its text before place()
 * measures it. The bar is a child of the window but is not added to its layout, so an event filter
 * on the window places it again after a resize.
 */
#include "widgets/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

SnackBar::SnackBar(QWidget *window)
    : QFrame(window)
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("snackBar"));
    setProperty("snackBar", true);
    // Drawn over the window on purpose, for a few seconds.
    setProperty("overlay", true);
    setAttribute(Qt::WA_StyledBackground, true);
    m_label->setObjectName(QStringLiteral("snackBarMessage"));
    m_label->setWordWrap(true);
    m_label->setStyleSheet(QStringLiteral("color: white;"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(m_label);
    setStyleSheet(QStringLiteral("QFrame#snackBar { background: #234F73; border-radius: 10px; }"));
    window->installEventFilter(this);
}

SnackBar *SnackBar::show(QWidget *anchor, const QString &message, int milliseconds)
{
    if (!anchor)
        return nullptr;
    QWidget *window = anchor->window();
    // Direct children only: a bar inside a dialog that is itself a child of this window is left
    // alone.
    const auto existing = window->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly);
    for (SnackBar *bar : existing)
        bar->deleteLater();
    auto *bar = new SnackBar(window);
    bar->m_label->setText(message);
    bar->place();
    bar->QFrame::show();
    bar->raise();
    // The bar is the timer's context object, so the call is dropped if a newer message deletes the
    // bar first.
    QTimer::singleShot(milliseconds, bar, &QObject::deleteLater);
    return bar;
}

QString SnackBar::message() const
{
    return m_label->text();
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void SnackBar::place()
{
    QWidget *window = parentWidget();
    // At most 560 px, else 16 px stay free at each side: a 400 px window gives 368.
    const int width = qMin(window->width() - 32, 560);
    // Takes off the layout's two side margins of 16 px.
    m_label->setMaximumWidth(width - 32);
    adjustSize();
    resize(width, sizeHint().height());
    move((window->width() - width) / 2, window->height() - height() - 24);
}
