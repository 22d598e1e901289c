#include "widgets/wrapping_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>

namespace {

// What the text is measured with: a checkable button keeps room for a
// heavier font, which style sheets often give the checked state.
QFont measuredFont(const QPushButton *button)
{
    QFont font = button->font();
    if (button->isCheckable() && font.weight() < QFont::ExtraBold)
        font.setWeight(QFont::ExtraBold);
    return font;
}

// A line never narrower than this many average characters, so a row may
// shrink to a short word but not to a sliver.
constexpr int kLeastCharacters = 12;

} // namespace

WrappingButton::WrappingButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed, QSizePolicy::PushButton);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize WrappingButton::iconRoom() const
{
    if (icon().isNull())
        return {0, 0};
    // As QPushButton places its icon: its size and a gap of 4 px.
    return {iconSize().width() + 4, iconSize().height()};
}

QSize WrappingButton::aroundContents(QSize contents) const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, this);
}

int WrappingButton::textWidth(int width) const
{
    // The frame and padding of the style around the contents; measured on a
    // wide block, since styles may hold a short button to a least width.
    constexpr int kProbe = 1000;
    const int frame = aroundContents(QSize(kProbe, fontMetrics().height())).width() - kProbe;
    return qMax(1, width - frame - iconRoom().width());
}

QString WrappingButton::wrappedText(int width) const
{
    const int available = textWidth(width);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    for (const QString &paragraph : text().split(QLatin1Char('\n'))) {
        if (paragraph.isEmpty()) {
            lines.append(QString());
            continue;
        }
        QTextLayout layout(paragraph, measuredFont(this));
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(available);
            // The space a line breaks at stays off both lines.
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
    }
    return lines.join(QLatin1Char('\n'));
}

QSize WrappingButton::sizeHint() const
{
    // The text on as many lines as it holds, as a plain push button would be.
    const QSize room = iconRoom();
    const QSize text = QFontMetrics(measuredFont(this)).size(Qt::TextShowMnemonic, this->text());
    return aroundContents(QSize(room.width() + text.width(), qMax(room.height(), text.height())));
}

QSize WrappingButton::minimumSizeHint() const
{
    const QSize room = iconRoom();
    const int least = fontMetrics().averageCharWidth() * kLeastCharacters;
    const int width = aroundContents(QSize(room.width() + least, room.height())).width();
    return {width, heightForWidth(width)};
}

bool WrappingButton::hasHeightForWidth() const
{
    return true;
}

int WrappingButton::heightForWidth(int width) const
{
    const QSize room = iconRoom();
    const QString lines = wrappedText(width);
    const int textHeight = QFontMetrics(measuredFont(this)).size(Qt::TextShowMnemonic, lines).height();
    return aroundContents(QSize(qMax(0, width - room.width()), qMax(room.height(), textHeight)))
        .height();
}

void WrappingButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = wrappedText(width());
    painter.drawControl(QStyle::CE_PushButton, option);
}
