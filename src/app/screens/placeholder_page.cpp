/*
 * Shows a title and a list of arguments, one on each line, with a back button that depends on
 * where the page stands in the navigation stack. The constructor builds the widgets and fills the
 * arguments through the same setter that later updates use.
 */
#include "screens/placeholder_page.h"

#include "screens/navigation_stack.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString &title, const QStringList &arguments,
                                 QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_argumentsLabel(new QLabel(this))
    , m_backButton(new QPushButton(QStringLiteral("VOLVER"), this))
{
    setObjectName(QStringLiteral("placeholderPage"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setProperty("page", true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    m_backButton->setObjectName(QStringLiteral("placeholderBackButton"));
    m_backButton->setProperty("variant", QStringLiteral("text"));
    // Hidden until showEvent(), because the page has no place in a stack while it is being
    // constructed.
    m_backButton->setVisible(false);
    connect(m_backButton, &QPushButton::clicked, this, [this] { closePage(this); });
    layout->addWidget(m_backButton, 0, Qt::AlignLeft);

    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("placeholderTitle"));
    titleLabel->setProperty("role", QStringLiteral("headline"));
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);

    m_argumentsLabel->setObjectName(QStringLiteral("placeholderArguments"));
    m_argumentsLabel->setProperty("role", QStringLiteral("muted"));
    m_argumentsLabel->setWordWrap(true);
    m_argumentsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_argumentsLabel);
    layout->addStretch(1);

    setArguments(arguments);
}

// Replaces the list and the label's text together, so arguments() and the screen agree; an empty
// list leaves the label blank.
void PlaceholderPage::setArguments(const QStringList &arguments)
{
    m_arguments = arguments;
    m_argumentsLabel->setText(arguments.join(QLatin1Char('\n')));
}

void PlaceholderPage::showEvent(QShowEvent *event)
{
    const NavigationStack *stack = NavigationStack::of(this);
    // Worked out at each show: at depth 1 there is nothing to return to, at depth 2 with this page
    // on top the button appears.
    m_backButton->setVisible(stack && stack->top() == this && stack->depth() > 1);
    QWidget::showEvent(event);
}
