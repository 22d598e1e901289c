/*
 * Builds the small styled widgets that pages share, with helpers for error text, snack bars and
 * the purge state. Styling takes two routes: button(), text() and the card() that takes an object
 * name set properties matched by the application's stylesheet, while others, such as the wrapped
 * labels and chips, carry a sheet of their own, which wins over the application's. A parent passed
 * in owns the new widget; without one, the caller must place or delete it. Some sheets select by
 * object name, so renaming such a widget loses its look.
 */
#include "widgets/ui_kit.h"

#include "base/errors.h"
#include "sync/client/sync_client_link.h"
#include "widgets/icons.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

QString cleanError(const std::exception &error)
{
    // The first occurrence of each label is cut wherever it stands, not only at the start:
    // "Upload: Bad state: closed" becomes "Upload: closed".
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
    // A variant the stylesheet does not know gets only the general button rule: the shape, but no
    // colours.
    b->setProperty("variant", variant);
    b->setCursor(Qt::PointingHandCursor);
    if (!icon.isEmpty()) {
        // The primary colour is the very fill of a filled button, so an icon in it would vanish
        // there.
        const bool onColour = variant == QLatin1String("filled") || variant == QLatin1String("danger");
        b->setIcon(icons::icon(icon, onColour ? QColor(Qt::white) : theme::primary));
    }
    return b;
}

QPushButton *filledButton(const QString &text, QWidget *parent)
{
    return button(text, QStringLiteral("filled"), QString(), QString(), parent);
}

QPushButton *outlinedButton(const QString &text, QWidget *parent)
{
    return button(text, QStringLiteral("outlined"), QString(), QString(), parent);
}

// The caller fills the column handed back through `layout`, which may be null.
QFrame *card(QVBoxLayout **layout, QWidget *parent, int radius, int borderWidth,
             const QString &borderColour)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("card"));
    // The selector names the object, so the border does not spread to labels and frames inside the
    // card.
    frame->setStyleSheet(QStringLiteral("QFrame#card { border: %1px solid %2; border-radius: %3px; "
                                        "background: white; }")
                             .arg(borderWidth)
                             .arg(borderColour)
                             .arg(radius));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    if (layout)
        *layout = column;
    return frame;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #DDE3EA;"));
    return line;
}

// The page must not have a layout yet, since the outer one installs itself on it. The returned
// column is the inner one, so what is added to it scrolls.
QVBoxLayout *scrollingColumn(QWidget *page, int spacing)
{
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    // Needs no parent here: the scroll area takes ownership of it.
    auto *body = new QWidget;
    outer->addWidget(scrollArea(body, page));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(spacing);
    return column;
}

QFrame *card(const QString &objectName, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(objectName);
    // The look comes from the theme's rule for kit cards: a style sheet of its
    // own would make every card work out the application's rules apart.
    frame->setProperty("card", true);
    // Changes only the corner radius, from the general card's 14 px to 18.
    frame->setProperty("kitCard", true);
    frame->setAttribute(Qt::WA_StyledBackground);
    return frame;
}

// Both `row` and `back` are written without a check and must point to real variables. The caller
// adds the rest of the bar to the row, after the back button, and connects the button's click
// itself.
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
    icons::setButtonIcon(*back, QStringLiteral("arrow_back"), theme::primary, 22);
    (*back)->setToolTip(QStringLiteral("VOLVER"));
    (*back)->setAutoRaise(true);
    (*back)->setFixedSize(40, 40);
    (*row)->addWidget(*back);
    return bar;
}

QLabel *text(const QString &content, const QString &role, const QString &objectName,
             QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(objectName);
    // Without a role no QLabel[role] rule matches, and the label keeps the default look.
    if (!role.isEmpty())
        label->setProperty("role", role);
    label->setWordWrap(true);
    return label;
}

namespace {

QLabel *wrapped(const QString &content, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

} // namespace

QLabel *headline(const QString &content, QWidget *parent)
{
    QLabel *label = wrapped(content, QStringLiteral("font-weight: 900; font-size: 24px;"), parent);
    label->setObjectName(QStringLiteral("pageHeading"));
    return label;
}

QLabel *title(const QString &content, QWidget *parent)
{
    return wrapped(content, QStringLiteral("font-weight: 800; font-size: 16px; color: %1;")
                                .arg(theme::onSurface.name()),
                   parent);
}

QLabel *note(const QString &content, QWidget *parent)
{
    return wrapped(content, QStringLiteral("font-size: 12px; color: %1;").arg(theme::muted.name()),
                   parent);
}

QLabel *greyText(const QString &content, QWidget *parent, bool bold)
{
    // The second value is empty for normal weight, so only the colour is set.
    return wrapped(content,
                   QStringLiteral("color: %1;%2")
                       .arg(theme::muted.name(),
                            bold ? QStringLiteral(" font-weight: 700;") : QString()),
                   parent);
}

QLabel *heavyText(const QString &content, QWidget *parent)
{
    return wrapped(content, QStringLiteral("font-weight: 900;"), parent);
}

QLabel *fieldCaption(const QString &content, QWidget *parent)
{
    QLabel *label = wrapped(content,
                            QStringLiteral("font-size: 12px; font-weight: 700; color: %1;").arg(theme::muted.name()),
                            parent);
    label->setObjectName(QStringLiteral("fieldLabel"));
    return label;
}

QLabel *failureLine(const QString &content, QWidget *parent)
{
    // The sheet and the theme's error role ask for the same red and weight, so change them
    // together.
    QLabel *label = wrapped(content,
                            QStringLiteral("color: %1; font-weight: 700;").arg(theme::error.name()),
                            parent);
    label->setObjectName(QStringLiteral("pageFailure"));
    label->setProperty("role", QStringLiteral("error"));
    return label;
}

namespace {

constexpr int kChipIconSize = 14;
constexpr int kChipRadius = 12;
constexpr int kChipPadding = 4; // above and below the text
// Beside the text: past the rounded end, so the text never runs into its curve.
constexpr int kChipSidePadding = kChipRadius + 2;

// A chip's label with its icon painted in the room its left padding leaves.
class IconChip : public QLabel
{
public:
    IconChip(const QString &icon, QWidget *parent)
        : QLabel(parent)
        , m_icon(icons::icon(icon, theme::primary))
    {}

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The base class paints the background and text first; painting the icon earlier would
        // hide it under the chip's fill.
        QLabel::paintEvent(event);
        QPainter painter(this);
        // The icon starts 9 px from the left, the same 9 that paintChip() counts in the left
        // padding, so change both together. In a chip 24 px high its top is at (24 - 14) / 2 = 5.
        m_icon.paint(&painter,
                     QRect(9, (height() - kChipIconSize) / 2, kChipIconSize, kChipIconSize));
    }

private:
    QIcon m_icon;
};

} // namespace

QLabel *chip(const QString &content, const QString &objectName, const QString &icon,
             QWidget *parent)
{
    QLabel *label = icon.isEmpty() ? new QLabel(parent) : new IconChip(icon, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    // The text must be set before paintChip(), which chooses the padding by whether there is any.
    label->setText(content);
    label->setProperty("chipText", content);
    paintChip(label, QColor(0xE3, 0xEE, 0xF7), theme::primary);
    // Keeps a layout from stretching the chip beyond its own size.
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

void paintChip(QLabel *chip, const QColor &background, const QColor &foreground)
{
    // With an icon, the left padding makes room for it (and a lone icon stays round).
    // The chip is at least twice its corner radius high: Qt draws a larger
    // radius as a square corner.
    const bool withIcon = dynamic_cast<IconChip *>(chip) != nullptr;
    // Read at the time of the call: a chip whose text later becomes empty, or stops being empty,
    // needs another paintChip().
    const bool withText = !chip->text().isEmpty();
    // Without an icon this is 12 + 2 = 14 px. With one it is 9 + 14 = 23, plus a gap of 5 before a
    // text, so 28.
    const int leftPadding = !withIcon ? kChipSidePadding : 9 + kChipIconSize + (withText ? 5 : 0);
    // A lone icon gets 9 px here too, matching the space on its left.
    const int rightPadding = !withIcon || withText ? kChipSidePadding : 9;
    // The padding order is top, right, bottom, left, and the one value for %4 serves top and
    // bottom. The minimum height counts the content alone: 24 - 8 = 16 px, which with 4 px above
    // and below gives 24, twice the radius of 12.
    chip->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; "
                       "padding: %4px %5px %4px %6px; font-size: 12px; "
                       "font-weight: 700; min-height: %7px; }")
            .arg(background.name(), foreground.name())
            .arg(kChipRadius)
            .arg(kChipPadding)
            .arg(rightPadding)
            .arg(leftPadding)
            .arg(2 * kChipRadius - 2 * kChipPadding));
}

QLabel *avatar(const QString &icon, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("avatar"));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    // Multiplies before dividing, as 11 / 20 alone is 0 in integers: a size of 40 gives an icon of
    // 22 px.
    icons::setLabelIcon(label, icon, size * 11 / 20, theme::primary);
    // Half the size as radius makes the square a circle; an odd size rounds down, so the radius
    // never exceeds half.
    label->setStyleSheet(QStringLiteral("background: #E3EEF7; border-radius: %1px;").arg(size / 2));
    return label;
}

QScrollArea *scrollArea(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so labels wrap to it; with the horizontal bar off,
    // anything wider is cut.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area takes ownership of the content.
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns this property on; otherwise the content would cover
    // the page's background.
    content->setAutoFillBackground(false);
    return area;
}

void showSnack(QWidget *anchor, const QString &message, bool error)
{
    SnackBar *bar = SnackBar::show(anchor, message);
    // Without an anchor there is no bar to recolour.
    if (bar && error) {
        // Replaces the bar's whole sheet, so the radius has to be repeated along with the new
        // colour.
        bar->setStyleSheet(QStringLiteral("QFrame#snackBar { background: %1; border-radius: 10px; }")
                               .arg(theme::error.name()));
    }
}

QCheckBox *switchBox(const QString &label, bool on, const QString &objectName, QWidget *parent)
{
    auto *box = new QCheckBox(label, parent);
    box->setObjectName(objectName);
    // Set before the caller can connect to the box, so the starting state does not reach its
    // handlers as a change.
    box->setChecked(on);
    box->setStyleSheet(QStringLiteral("QCheckBox { font-weight: 700; }"));
    return box;
}

} // namespace ui
