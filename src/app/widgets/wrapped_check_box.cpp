/*
 * Puts a wrapping label beside a check box or radio button and makes the two act as one control.
 * Left clicks on the label are caught by an event filter and passed to the button's click(), so
 * its state and signals change in the usual way.
 */
#include "widgets/wrapped_check_box.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>

WrappedChoice::WrappedChoice(QAbstractButton *button, const QString &text,
                             const QString &objectName, QWidget *parent)
    : QWidget(parent)
    , m_button(button)
    , m_label(new QLabel(text, this))
{
    m_button->setParent(this);
    setObjectName(objectName + QStringLiteral("Row"));
    m_button->setObjectName(objectName);
    m_button->setAccessibleName(text);
    m_label->setObjectName(objectName + QStringLiteral("Text"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setCursor(Qt::PointingHandCursor);
    m_label->installEventFilter(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_button, 0, Qt::AlignTop);
    row->addWidget(m_label, 1);
}

int WrappedChoice::textIndent() const
{
    // A button 20 px wide with the spacing of 8 gives 28.
    return m_button->sizeHint().width() + layout()->spacing();
}

void WrappedChoice::setTouchRow()
{
    layout()->setContentsMargins(0, 8, 0, 8);
    setMinimumHeight(kTouchHeight);
}

bool WrappedChoice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_label && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A release outside the label does not count, so a press can be cancelled by dragging
        // away.
        if (mouse->button() == Qt::LeftButton &&
            m_label->rect().contains(mouse->position().toPoint()) && m_button->isEnabled()) {
            m_button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

WrappedCheckBox::WrappedCheckBox(const QString &text, const QString &objectName, QWidget *parent)
    : WrappedChoice(new QCheckBox, text, objectName, parent)
{
}

QCheckBox *WrappedCheckBox::box() const
{
    // The cast holds because the constructor passes a QCheckBox and m_button is not reassigned.
    return static_cast<QCheckBox *>(button());
}

// Each radio button is the child of its own row, so Qt's automatic exclusion between siblings does
// not reach other rows; a QButtonGroup can join them.
WrappedRadioButton::WrappedRadioButton(const QString &text, const QString &objectName,
                                       QWidget *parent)
    : WrappedChoice(new QRadioButton, text, objectName, parent)
{
}

QRadioButton *WrappedRadioButton::radio() const
{
    return static_cast<QRadioButton *>(button());
}
