/*
 * Fills an overlay dialog with a title, a scrolling text and a button row, added from top to
 * bottom to the layout of the base class. Only the text sits in the scroll area, so its length
 * does not push the title or the button out.
 */
#include "widgets/text_dialog.h"

#include "widgets/ui_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The text scrolls past this height.
constexpr int kMostTextHeight = 420;

} // namespace

TextDialog::TextDialog(QWidget *anchor, const QString &title, const QString &text, int width)
    : OverlayDialog(anchor)
{
    QVBoxLayout *content = contentLayout();
    m_title = ui::title(title, this);
    // Without this QLabel guesses the format and may read a title with tags as rich text.
    m_title->setTextFormat(Qt::PlainText);
    content->addWidget(m_title);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    m_text = new QLabel(text, body);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_text);
    // Takes the leftover height, so a short text stays at the top.
    column->addStretch(1);
    QScrollArea *scroll = ui::scrollArea(body, this);
    scroll->setMaximumHeight(kMostTextHeight);
    content->addWidget(scroll, 1);
    if (width > 0)
        setContentWidth(width);

    m_close = ui::filledButton(QStringLiteral("CERRAR"), this);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_close);
    content->addLayout(row);
}
