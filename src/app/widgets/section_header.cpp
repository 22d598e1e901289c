/*
 * Lays out a page heading whose title block and optional control switch between a row and a stack
 * as the width changes. The constructor builds the widgets once; later only the direction, stretch
 * and alignment of the single box layout change. resizeEvent() picks the arrangement from the new
 * width, and arrange() applies it and records it in m_row.
 */
#include "widgets/section_header.h"

#include "widgets/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>

SectionHeader::SectionHeader(const QString &title, const QString &subtitle, QWidget *trailing,
                             QWidget *parent)
    : QWidget(parent)
    , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
    , m_titleBlock(new QWidget(this))
    , m_title(new QLabel(title.toUpper(), m_titleBlock))
    , m_subtitle(new QLabel(subtitle.toUpper(), m_titleBlock))
    , m_trailing(trailing)
{
    setObjectName(QStringLiteral("sectionHeader"));
    m_titleBlock->setObjectName(QStringLiteral("sectionHeaderTitleBlock"));
    m_title->setObjectName(QStringLiteral("sectionHeaderTitle"));
    m_subtitle->setObjectName(QStringLiteral("sectionHeaderSubtitle"));
    m_title->setWordWrap(true);
    m_subtitle->setWordWrap(true);
    m_title->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: 800; color: %1;")
                               .arg(theme::onSurface.name()));
    m_subtitle->setStyleSheet(
        QStringLiteral("font-size: 14px; color: %1;").arg(theme::muted.name()));

    auto *block = new QVBoxLayout(m_titleBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(4);
    block->addWidget(m_title);
    block->addWidget(m_subtitle);

    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(12);
    m_layout->addWidget(m_titleBlock);
    if (m_trailing) {
        m_trailing->setParent(this);
        m_layout->addWidget(m_trailing);
    }
    // Before the first resize the parent has not given a width: an unbounded
    // width counts as wide.
    arrange(true);
}

void SectionHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool row = event->size().width() >= kRowWidth;
    // Only crossing kRowWidth re-arranges: 1449 to 1450 switches to a row, 1450 to 1600 changes
    // nothing.
    if (row != m_row) {
        arrange(row);
        // Applies the new direction at once instead of waiting for the posted layout request.
        m_layout->activate();
    }
}

void SectionHeader::arrange(bool row)
{
    m_row = row;
    m_layout->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // In a row the title block takes all the spare width, which pushes the control to the end.
    m_layout->setStretchFactor(m_titleBlock, row ? 1 : 0);
    // An empty alignment lets the stacked title block fill the full width.
    m_layout->setAlignment(m_titleBlock, row ? Qt::AlignTop : Qt::Alignment());
    if (m_trailing)
        m_layout->setAlignment(m_trailing, row ? (Qt::AlignTop | Qt::AlignRight) : Qt::AlignLeft);
}
