#include "geometry_check.h"

#include "widgets/clamped_text.h"
#include "widgets/empty_state.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"
#include "widgets/scroll_batches.h"
#include "widgets/work_order_tabs.h"
#include "widgets/wrapping_button.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDialog>
#include <QFutureWatcher>
#include <QScrollArea>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTableView>
#include <QTextDocument>
#include <QTextLayout>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QRawFont>
#include <QHash>
#include <QScrollBar>
#include <QTabWidget>

namespace geometryCheck {

namespace {

unsigned s_rules = AllRules;

bool on(unsigned rule)
{
    return (s_rules & rule) != 0;
}

struct Walk
{
    QString prefix;
    QStringList found;
    // The window as drawn, grabbed once when the first contrast is read.
    QWidget *window = nullptr;
    QImage drawn;

    void fault(const QWidget *widget, const QString &what)
    {
        const QString line = prefix + widgetName(widget) + QStringLiteral(": ") + what;
        if (!found.contains(line))
            found.append(line);
    }
};

QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Inside a scroll area's viewport a widget may extend past what is shown.
bool scrollsInParent(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    if (!parent)
        return true;
    if (auto *area = qobject_cast<const QAbstractScrollArea *>(parent->parentWidget()))
        return area->viewport() == parent;
    return false;
}


constexpr QChar kEllipsis(0x2026);

// Text a widget shows that ends in an ellipsis, with the whole text offered
// on hover (its tooltip): what was cut can be read.
bool elidedWithOffer(const QString &shown, const QWidget *widget)
{
    const QString text = shown.trimmed();
    return (text.endsWith(kEllipsis) || text.endsWith(QLatin1String("...")))
           && !widget->toolTip().isEmpty();
}

QString withoutMnemonics(QString text)
{
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The widest line of `text` broken at word boundaries only, at `width`: wider
// than `width` when one word does not fit on a line.
int widestWrappedLine(const QString &text, const QFont &font, int width)
{
    int widest = 0;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            widest = qMax(widest, qCeil(line.naturalTextWidth()));
        }
        layout.endLayout();
    }
    return widest;
}

// The room a label leaves its text inside its contents rectangle.
QRect labelTextRoom(const QLabel *label)
{
    const int margin = qMax(0, label->margin());
    QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    if (label->indent() > 0) {
        const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        if (align & Qt::AlignLeft)
            room.setLeft(room.left() + label->indent());
        if (align & Qt::AlignRight)
            room.setRight(room.right() - label->indent());
        if (align & Qt::AlignTop)
            room.setTop(room.top() + label->indent());
        if (align & Qt::AlignBottom)
            room.setBottom(room.bottom() - label->indent());
    }
    return room;
}

void checkRichLabel(Walk &walk, const QLabel *label, QRect room)
{
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    document.setHtml(label->text());
    if (label->wordWrap())
        document.setTextWidth(room.width());
    const int wide = qCeil(document.idealWidth());
    const int tall = qCeil(document.size().height());
    if (room.width() + 2 < wide)
        walk.fault(label, QStringLiteral("rich text cut at the side: %1 px shown of %2 px")
                              .arg(room.width())
                              .arg(wide));
    if (room.height() + 2 < tall)
        walk.fault(label, QStringLiteral("rich text cut in height: %1 px shown of %2 px")
                              .arg(room.height())
                              .arg(tall));
}

void checkLabel(Walk &walk, const QLabel *label)
{
    if (on(Reading) && label->textFormat() == Qt::AutoText)
        walk.fault(label, QStringLiteral("label leaves Qt to guess rich text (AutoText); set "
                                         "Qt::PlainText, or Qt::RichText for markup of its own"));
    if (label->text().trimmed().isEmpty() || label->width() <= 0 || !label->pixmap().isNull())
        return;
    const QRect room = labelTextRoom(label);
    if (label->textFormat() == Qt::RichText
        || (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(label->text()))) {
        if (on(CutText))
            checkRichLabel(walk, label, room);
        return;
    }
    const QFontMetrics metrics = label->fontMetrics();
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        if (on(Reading) && label->height() + 1 < needed)
            walk.fault(label, QStringLiteral("wrapped text is %1 px tall, needs %2 px at %3 px wide")
                                  .arg(label->height())
                                  .arg(needed)
                                  .arg(label->width()));
        const int widest = widestWrappedLine(label->text(), label->font(), room.width());
        if (on(CutText) && room.width() + 2 < widest)
            walk.fault(label, QStringLiteral("a word wider than the label is cut at its edge: %1 px "
                                             "shown of %2 px")
                                  .arg(room.width())
                                  .arg(widest));
        return;
    }
    // Unwrapped lines narrower or lower than their text, cut without an ellipsis.
    int textWidth = 0;
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    for (const QString &line : lines)
        textWidth = qMax(textWidth, metrics.horizontalAdvance(line));
    if (on(Reading) && room.width() + 2 < textWidth && !elidedWithOffer(label->text(), label))
        walk.fault(label, QStringLiteral("text cut without an ellipsis: %1 px shown of %2 px")
                              .arg(room.width())
                              .arg(textWidth));
    const int textHeight = metrics.height() + (int(lines.size()) - 1) * metrics.lineSpacing();
    if (on(CutText) && room.height() + 2 < textHeight)
        walk.fault(label, QStringLiteral("text cut in height: %1 px shown of %2 px")
                              .arg(room.height())
                              .arg(textHeight));
}

// A button draws its text on one line at its width, cut at its edge; a
// wrapping button breaks it and needs the height of its lines.
void checkButtonText(Walk &walk, const QAbstractButton *button)
{
    const QString text = withoutMnemonics(button->text());
    if (text.trimmed().isEmpty() || button->width() <= 0)
        return;
    if (auto *tool = qobject_cast<const QToolButton *>(button);
        tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return;
    if (auto *wrapping = qobject_cast<const WrappingButton *>(button)) {
        const int needed = wrapping->heightForWidth(wrapping->width());
        if (wrapping->height() + 1 < needed)
            walk.fault(button, QStringLiteral("wrapped text is %1 px tall, needs %2 px")
                                   .arg(wrapping->height())
                                   .arg(needed));
        return;
    }
    const QSize needed = button->sizeHint();
    if (button->width() + 2 < needed.width() && !elidedWithOffer(text, button))
        walk.fault(button, QStringLiteral("text cut without an ellipsis: %1 px wide, its text needs %2 px")
                               .arg(button->width())
                               .arg(needed.width()));
    const int lines = int(text.count(QLatin1Char('\n'))) + 1;
    const QFontMetrics metrics = button->fontMetrics();
    const int textHeight = metrics.height() + (lines - 1) * metrics.lineSpacing();
    if (button->height() + 1 < textHeight)
        walk.fault(button, QStringLiteral("text cut in height: %1 px tall, its text needs %2 px")
                               .arg(button->height())
                               .arg(textHeight));
}

struct ComboAccess : QComboBox
{
    using QComboBox::initStyleOption;
};

// A combo box shows its current text in its edit field; a text wider than
// the field is cut unless the box draws it with an ellipsis (the list it
// opens shows every item whole).
void checkComboBox(Walk &walk, const QComboBox *box)
{
    const QString text = box->currentText();
    if (box->isEditable() || text.trimmed().isEmpty() || box->width() <= 0)
        return;
    QStyleOptionComboBox option;
    (box->*(&ComboAccess::initStyleOption))(&option);
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    int needed = box->fontMetrics().horizontalAdvance(text);
    if (!option.currentIcon.isNull())
        needed += option.iconSize.width() + 4;
    if (field.width() + 2 < needed && !box->property("elidesText").toBool())
        walk.fault(box, QStringLiteral("text cut without an ellipsis: %1 px shown of %2 px")
                            .arg(field.width())
                            .arg(needed));
}

struct LineEditAccess : QLineEdit
{
    using QLineEdit::initStyleOption;
};

// A field a person cannot type in shows its text once; a placeholder is read
// before typing. Either cut at the field's edge is lost.
void checkLineEdit(Walk &walk, const QLineEdit *edit)
{
    const bool placeholder = edit->text().isEmpty();
    const QString text = placeholder ? edit->placeholderText() : edit->text();
    if (text.trimmed().isEmpty() || edit->width() <= 0 || (!placeholder && !edit->isReadOnly())
        || edit->echoMode() != QLineEdit::Normal)
        return;
    QStyleOptionFrame option;
    (edit->*(&LineEditAccess::initStyleOption))(&option);
    const QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    const int available = room.width() - margins.left() - margins.right() - 4;
    const int needed = edit->fontMetrics().horizontalAdvance(text);
    // Qt ends a placeholder that does not fit in an ellipsis; its tooltip offers it whole.
    const bool offered = placeholder ? !edit->toolTip().isEmpty() : elidedWithOffer(text, edit);
    if (available + 2 < needed && !offered)
        walk.fault(edit, QStringLiteral("%1 cut without an ellipsis: %2 px shown of %3 px")
                             .arg(placeholder ? QStringLiteral("placeholder") : QStringLiteral("text"))
                             .arg(available)
                             .arg(needed));
}

struct TabBarAccess : QTabBar
{
    using QTabBar::tabSizeHint;
};

void checkTabBar(Walk &walk, const QTabBar *bar)
{
    for (int i = 0; i < bar->count(); ++i) {
        const QRect place = bar->tabRect(i);
        if (!bar->isTabVisible(i) || !place.intersects(bar->rect()))
            continue;
        const QSize needed = (bar->*(&TabBarAccess::tabSizeHint))(i);
        // Without scroll buttons a tab past the bar's edge is never seen whole.
        const QRect seen = place & bar->rect();
        const bool narrow = place.width() + 2 < needed.width()
                            || (!bar->usesScrollButtons() && seen.width() + 2 < place.width());
        const bool low = place.height() + 2 < needed.height();
        if (!narrow && !low)
            continue;
        if (!low && bar->elideMode() != Qt::ElideNone && !bar->tabToolTip(i).isEmpty())
            continue;
        walk.fault(bar, QStringLiteral("tab \"%1\" cut: %2x%3 px shown, its text needs %4x%5 px")
                            .arg(withoutMnemonics(bar->tabText(i)))
                            .arg(qMin(place.width(), seen.width()))
                            .arg(qMin(place.height(), seen.height()))
                            .arg(needed.width())
                            .arg(needed.height()));
    }
}

struct ItemViewAccess : QAbstractItemView
{
    using QAbstractItemView::initViewItemOption;
};

// The cells in sight, each as large as its delegate asks at its width; a cell
// cut ends in an ellipsis and offers its text on hover.
void checkItemView(Walk &walk, const QAbstractItemView *view)
{
    const QAbstractItemModel *model = view->model();
    if (!model)
        return;
    QStyleOptionViewItem base;
    (view->*(&ItemViewAccess::initViewItemOption))(&base);
    const QRect shown = view->viewport()->rect();
    const QModelIndex root = view->rootIndex();
    int reported = 0;
    for (int row = 0; row < model->rowCount(root) && reported < 3; ++row) {
        bool rowInSight = false;
        for (int column = 0; column < model->columnCount(root); ++column) {
            const QModelIndex index = model->index(row, column, root);
            const QRect place = view->visualRect(index);
            if (place.isEmpty() || !place.intersects(shown))
                continue;
            rowInSight = true;
            if (view->indexWidget(index))
                continue;
            QStyleOptionViewItem option = base;
            option.rect = place;
            option.index = index;
            const QSize needed = view->itemDelegateForIndex(index)->sizeHint(option, index);
            const bool narrow = place.width() + 2 < needed.width();
            const bool low = place.height() + 2 < needed.height();
            if (!narrow && !low)
                continue;
            // The delegate ends a cut cell's last line in an ellipsis.
            const bool offered = !index.data(Qt::ToolTipRole).toString().isEmpty();
            if (offered && view->textElideMode() != Qt::ElideNone)
                continue;
            walk.fault(view, QStringLiteral("cell %1,%2 \"%3\" cut: %4x%5 px shown of %6x%7 px")
                                 .arg(row)
                                 .arg(column)
                                 .arg(index.data().toString().left(40))
                                 .arg(place.width())
                                 .arg(place.height())
                                 .arg(needed.width())
                                 .arg(needed.height()));
            ++reported;
        }
        if (!rowInSight && view->visualRect(model->index(row, 0, root)).top() > shown.bottom())
            break;
    }
}

// A title or line joined by "·" has words on both sides of it: "CREAR ·"
// is a title whose second half was lost.
bool hasEmptySide(const QString &text)
{
    static const QChar dot(0x00B7);
    const QString trimmed = text.trimmed();
    if (!trimmed.contains(dot))
        return false;
    if (trimmed.startsWith(dot) || trimmed.endsWith(dot))
        return true;
    for (const QString &line : trimmed.split(QLatin1Char('\n'))) {
        const QString part = line.trimmed();
        if (part.startsWith(dot) || part.endsWith(dot))
            return true;
        if (part.contains(QStringLiteral("\u00B7 \u00B7")) || part.contains(QStringLiteral("\u00B7\u00B7")))
            return true;
    }
    return false;
}

void checkEmptyTitle(Walk &walk, const QWidget *widget)
{
    QString text;
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        text = label->textFormat() == Qt::RichText ? QString() : label->text();
    else if (const auto *clamped = qobject_cast<const ClampedText *>(widget))
        text = clamped->text();
    else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text();
    if (hasEmptySide(text))
        walk.fault(widget, QStringLiteral("text \"%1\" has nothing on one side of its \"\u00B7\"").arg(text.left(60)));
    if (widget->isWindow() && hasEmptySide(widget->windowTitle()))
        walk.fault(widget, QStringLiteral("window title \"%1\" has nothing on one side of its \"\u00B7\"")
                               .arg(widget->windowTitle()));
}

// From 1366 px up a table has the room to show every column it shows whole:
// one running past the edge (its actions, usually, at the far right) is out
// of sight until the reader scrolls sideways.
void checkTableEdge(Walk &walk, const QTableView *view, QSize size)
{
    if (size.width() < 1366 || !view->model() || view->horizontalHeader()->isHidden())
        return;
    const QHeaderView *header = view->horizontalHeader();
    const int room = view->viewport()->width();
    QStringList cut;
    int end = 0;
    for (int logical = 0; logical < header->count(); ++logical) {
        if (header->isSectionHidden(logical))
            continue;
        const int right = header->sectionPosition(logical) + header->sectionSize(logical);
        end = std::max(end, right);
        if (right > room + 1)
            cut.append(QLatin1Char('"') + view->model()->headerData(logical, Qt::Horizontal).toString()
                       + QLatin1Char('"'));
    }
    if (!cut.isEmpty())
        walk.fault(view, QStringLiteral("columns %1 run past the table's edge: they end at %2 px of %3 px")
                             .arg(cut.join(QStringLiteral(", ")))
                             .arg(end)
                             .arg(room));
}

// An icon is named in its widget's "iconName" property; a name with no code
// point, or one the font has no glyph for, draws nothing.
void checkGlyph(Walk &walk, const QWidget *widget)
{
    QString name = widget->property("iconName").toString();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget); name.isEmpty() && button)
        name = button->icon().name();
    if (name.isEmpty())
        return;
    const char32_t point = icons::codePoint(name);
    static QRawFont font = QRawFont(icons::fontPath(), 24);
    if (point == 0 || (font.isValid() && !font.supportsCharacter(uint(point))))
        walk.fault(widget, QStringLiteral("icon \"%1\" is no glyph of the icon font and draws a blank").arg(name));
}

// Widgets a layout places side by side or one under the other never overlap.
void collectManaged(const QLayout *layout, QList<QWidget *> &out)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget())
            out.append(widget);
        else if (const QLayout *inner = item->layout())
            collectManaged(inner, out);
    }
}

void checkOverlaps(Walk &walk, const QWidget *parent)
{
    const QLayout *layout = parent->layout();
    if (!layout)
        return;
    QList<QWidget *> managed;
    collectManaged(layout, managed);
    QList<const QWidget *> shown;
    for (const QWidget *widget : std::as_const(managed)) {
        if (widget->isVisible() && !widget->geometry().isEmpty() && !widget->isWindow())
            shown.append(widget);
    }
    for (int i = 0; i < shown.size(); ++i) {
        for (int j = i + 1; j < shown.size(); ++j) {
            const QRect common = shown.at(i)->geometry() & shown.at(j)->geometry();
            if (common.width() > 2 && common.height() > 2)
                walk.fault(shown.at(j), QStringLiteral("lies over its sibling %1 (%2x%3 px in common)")
                                            .arg(widgetName(shown.at(i)))
                                            .arg(common.width())
                                            .arg(common.height()));
        }
    }
}

double luminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour))
           + 0.0722 * channel(qBlue(colour));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// Reads the text's contrast from the window as drawn: the most common colour
// in the text's box is what it is drawn on, the colour farthest from it is the
// text's own (the cores of its strokes).
void checkContrast(Walk &walk, const QWidget *widget, QRect textBox)
{
    if (!widget->isEnabled())
        return;
    const QRect seen = widget->visibleRegion().boundingRect() & textBox;
    if (seen.width() < 3 || seen.height() < 3)
        return;
    if (!walk.window) {
        walk.window = widget->window();
        walk.drawn = walk.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    if (widget->window() != walk.window)
        return;
    const qreal ratio = walk.drawn.devicePixelRatio();
    const QRect place = QRect(QPointF(widget->mapTo(walk.window, seen.topLeft()) * ratio).toPoint(),
                              (QSizeF(seen.size()) * ratio).toSize())
                        & walk.drawn.rect();
    if (place.isEmpty())
        return;
    QHash<QRgb, int> counts;
    for (int y = place.top(); y <= place.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(walk.drawn.constScanLine(y));
        for (int x = place.left(); x <= place.right(); ++x)
            ++counts[line[x] | 0xFF000000u];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1.0;
    QRgb text = background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double found = contrast(it.key(), background);
        if (found > best) {
            best = found;
            text = it.key();
        }
    }
    if (text == background) {
        // A label's plain text that leaves no pixel of its own is drawn in
        // the very colour it lies on (white on a white card). Told only where
        // the whole text is in view: a label scrolled partly out of sight may
        // show just its empty side.
        const auto *label = qobject_cast<const QLabel *>(widget);
        if (!label || label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
            return;
        const QRect drawn = label->fontMetrics().boundingRect(
            labelTextRoom(label), int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0),
            label->text());
        if (drawn.isEmpty() || widget->visibleRegion().intersected(drawn) != QRegion(drawn))
            return;
        walk.fault(widget, QStringLiteral("text not seen: drawn in the colour it lies on (%1)")
                               .arg(QColor(background).name()));
        return;
    }
    if (best >= 4.5)
        return;
    walk.fault(widget, QStringLiteral("text contrast %1:1 (%2 on %3), below 4.5:1")
                           .arg(best, 0, 'f', 2)
                           .arg(QColor(text).name(), QColor(background).name()));
}

// The box a widget's text is drawn in, in its own coordinates; empty when it
// shows none.
QRect textBoxOf(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().trimmed().isEmpty() || !label->pixmap().isNull())
            return {};
        return labelTextRoom(label);
    }
    if (auto *clamped = qobject_cast<const ClampedText *>(widget))
        return clamped->text().trimmed().isEmpty() ? QRect() : clamped->rect();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        const QString text = withoutMnemonics(button->text());
        if (text.trimmed().isEmpty() || qobject_cast<const QCheckBox *>(button)
            || qobject_cast<const QRadioButton *>(button))
            return {};
        const QFontMetrics metrics = button->fontMetrics();
        QSize size(metrics.horizontalAdvance(text), metrics.height());
        if (qobject_cast<const WrappingButton *>(button))
            size = button->rect().adjusted(8, 4, -8, -4).size();
        return QStyle::alignedRect(button->layoutDirection(), Qt::AlignCenter,
                                   size.boundedTo(button->size()), button->rect());
    }
    return {};
}

// What holds a view wider than `width`: the deepest widget whose least width
// passes it, named for the fault.
QString widestPart(const QWidget *viewport, int width)
{
    const QWidget *widest = nullptr;
    for (const QWidget *w = viewport;;) {
        const QWidget *next = nullptr;
        int most = width;
        for (const QWidget *child : w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible() || child->isWindow())
                continue;
            const int least = qMax(child->minimumSizeHint().width(), child->minimumWidth());
            if (least > most || (child->geometry().right() > width && !next)) {
                most = qMax(most, least);
                next = child;
            }
        }
        if (!next)
            break;
        widest = next;
        w = next;
    }
    return widest && widest != viewport
               ? QStringLiteral(" (widest: %1, %2 px)").arg(widgetName(widest)).arg(widest->width())
               : QString();
}

// Only a table with its header may scroll sideways; every other view fits
// the window's width.
void checkSideways(Walk &walk, const QAbstractScrollArea *area)
{
    const QScrollBar *bar = area->horizontalScrollBar();
    if (bar->maximum() <= 0)
        return;
    if (auto *table = qobject_cast<const QTableView *>(area); table && table->horizontalHeader()->isVisible())
        return;
    if (auto *tree = qobject_cast<const QTreeView *>(area); tree && !tree->isHeaderHidden())
        return;
    // A strip of tabs scrolls sideways as a tab bar does; a table laid out of
    // cells under a row of headings (marked "sidewaysTable") as a table view.
    if (area->property("tabStrip").toBool() || area->property("sidewaysTable").toBool())
        return;
    walk.fault(area, QStringLiteral("scrolls sideways: %1 px more than its %2 px wide view%3")
                         .arg(bar->maximum())
                         .arg(area->viewport()->width())
                         .arg(widestPart(area->viewport(), area->viewport()->width())));
}

// A dialog's card (the whole dialog when it draws none) lies inside the
// window it was opened over.
void checkDialogCard(Walk &walk, QWidget *root)
{
    auto *dialog = qobject_cast<QDialog *>(root->window());
    if (!dialog || !dialog->isVisible() || !dialog->parentWidget())
        return;
    const QWidget *window = dialog->parentWidget()->window();
    const QWidget *card = dialog;
    if (auto *overlay = qobject_cast<OverlayDialog *>(dialog))
        card = overlay->panel();
    const QRect inside(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect place(card->mapToGlobal(QPoint(0, 0)), card->size());
    if (inside.adjusted(-1, -1, 1, 1).contains(place))
        return;
    walk.fault(card, QStringLiteral("card at %1,%2 %3x%4 lies outside its window at %5,%6 %7x%8")
                         .arg(place.x())
                         .arg(place.y())
                         .arg(place.width())
                         .arg(place.height())
                         .arg(inside.x())
                         .arg(inside.y())
                         .arg(inside.width())
                         .arg(inside.height()));
}

void checkClamped(Walk &walk, const ClampedText *clamped)
{
    const int needed = clamped->heightForWidth(clamped->width());
    if (clamped->height() + 1 < needed)
        walk.fault(clamped, QStringLiteral("clamped text is %1 px tall, its lines need %2 px")
                                .arg(clamped->height())
                                .arg(needed));
    const QFontMetrics metrics = clamped->fontMetrics();
    for (const QString &line : clamped->lines(clamped->width())) {
        const int wide = metrics.horizontalAdvance(line);
        if (on(CutText) && wide > clamped->width() + 2) {
            walk.fault(clamped, QStringLiteral("a line %1 px wide is cut at the text's %2 px edge")
                                    .arg(wide)
                                    .arg(clamped->width()));
            break;
        }
    }
    if (clamped->isCut() && !clamped->offersWholeText())
        walk.fault(clamped, QStringLiteral("clamped text is cut and offers no way to read it whole"));
}

// The content of a scroll area that does not scroll sideways loses its right
// edge when it is wider than the viewport.
void checkScrolledWidth(Walk &walk, const QWidget *widget)
{
    const QWidget *viewport = widget->parentWidget();
    const auto *area = viewport ? qobject_cast<const QAbstractScrollArea *>(viewport->parentWidget()) : nullptr;
    if (!area || area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        return;
    if (widget->geometry().right() > viewport->width() + 1)
        walk.fault(widget, QStringLiteral("is %1 px wide in a scroll area %2 px wide that does not scroll sideways")
                               .arg(widget->geometry().right() + 1)
                               .arg(viewport->width()));
}

void checkPlace(Walk &walk, const QWidget *widget)
{
    if (widget->isWindow())
        return;
    if (scrollsInParent(widget)) {
        checkScrolledWidth(walk, widget);
        return;
    }
    const QWidget *parent = widget->parentWidget();
    const QRect area = parent->rect().adjusted(-1, -1, 1, 1);
    const QRect place = widget->geometry();
    if (place.isEmpty() || area.contains(place))
        return;
    walk.fault(widget, QStringLiteral("lies outside its parent %1: at %2,%3 %4x%5 in %6x%7")
                           .arg(widgetName(parent))
                           .arg(place.x())
                           .arg(place.y())
                           .arg(place.width())
                           .arg(place.height())
                           .arg(parent->width())
                           .arg(parent->height()));
}

bool hasVariantRule(const QWidget *button, const QString &variant)
{
    const QString selector = QStringLiteral("[variant=\"%1\"]").arg(variant);
    if (qApp->styleSheet().contains(selector))
        return true;
    for (const QWidget *w = button; w; w = w->parentWidget()) {
        if (w->styleSheet().contains(selector))
            return true;
    }
    return false;
}

// Grabs the button with the other checked state and compares; the state, the
// group's exclusivity and the signals are put back.
bool looksTheSameEitherWay(QAbstractButton *button)
{
    const bool checked = button->isChecked();
    const QImage before = button->grab().toImage();
    QButtonGroup *group = button->group();
    const bool exclusive = group && group->exclusive();
    const bool autoExclusive = button->autoExclusive();
    const bool blocked = button->blockSignals(true);
    if (group)
        group->setExclusive(false);
    button->setAutoExclusive(false);
    button->setChecked(!checked);
    const QImage after = button->grab().toImage();
    button->setChecked(checked);
    button->setAutoExclusive(autoExclusive);
    if (group)
        group->setExclusive(exclusive);
    button->blockSignals(blocked);
    return before == after;
}

// A control of the same kind, name, text, size and state looks the same on
// every page it appears on (the navigation tiles of a shell): compared once.
bool looksTheSame(QAbstractButton *button)
{
    static QHash<QString, bool> compared;
    const QString key = QString::fromLatin1(button->metaObject()->className()) + QLatin1Char('|')
                        + widgetName(button) + QLatin1Char('|') + button->text()
                        + QStringLiteral("|%1x%2|%3")
                              .arg(button->width())
                              .arg(button->height())
                              .arg(button->isChecked());
    const auto known = compared.constFind(key);
    if (known != compared.constEnd())
        return known.value();
    const bool same = looksTheSameEitherWay(button);
    compared.insert(key, same);
    return same;
}

int descendantCount(const QWidget *widget)
{
    return int(widget->findChildren<QWidget *>().size());
}

} // namespace

void setRules(unsigned rules)
{
    s_rules = rules;
}

unsigned rules()
{
    return s_rules;
}

QString widgetName(const QWidget *widget)
{
    if (!widget)
        return QStringLiteral("<gone>");
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    QString path = QString::fromLatin1(widget->metaObject()->className());
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            return w->objectName() + QLatin1Char('/') + path;
    }
    return path;
}

QStringList faults(QWidget *root, const QString &page, QSize size)
{
    Walk walk;
    walk.prefix = page + QLatin1Char(' ') + sizeText(size) + QLatin1Char(' ');
    // Widgets built since the last pass get their places first.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    // Batched lists first: a list whose viewport is not full is poked as a
    // scroll to its end would; if it builds more, items were held back. Only
    // what the poke itself queued is handed over (not timers or reads that
    // came back meanwhile, which may add widgets of their own).
    for (QAbstractScrollArea *area : root->findChildren<QAbstractScrollArea *>()) {
        if (!area->isVisible())
            continue;
        QScrollBar *bar = area->verticalScrollBar();
        if (bar->maximum() > 0)
            continue;
        QPointer<QAbstractScrollArea> guard(area);
        const QList<ScrollBatches *> batches = area->findChildren<ScrollBatches *>(Qt::FindDirectChildrenOnly);
        const int before = batches.isEmpty() ? descendantCount(area->viewport()) : batches.first()->built();
        emit bar->valueChanged(bar->value());
        if (!guard)
            continue;
        QList<QPointer<QObject>> receivers{guard.data()};
        for (QObject *object : guard->findChildren<QObject *>())
            receivers.append(object);
        for (const QPointer<QObject> &receiver : std::as_const(receivers)) {
            if (receiver)
                QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
        }
        if (!guard)
            continue;
        const int after = batches.isEmpty() ? descendantCount(guard->viewport()) : batches.first()->built();
        if (after > before)
            walk.fault(guard, QStringLiteral("list built in batches left its viewport unfilled while "
                                             "items were pending"));
    }

    if (on(DialogCard))
        checkDialogCard(walk, root);
    QList<QPointer<QWidget>> widgets;
    widgets.append(root);
    for (QWidget *w : root->findChildren<QWidget *>())
        widgets.append(w);
    for (const QPointer<QWidget> &w : std::as_const(widgets)) {
        if (!w || !w->isVisible() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (w != root && on(Reading))
            checkPlace(walk, w);
        if (on(Overlap))
            checkOverlaps(walk, w);
        if (auto *label = qobject_cast<QLabel *>(w.data()))
            checkLabel(walk, label);
        else if (auto *clamped = qobject_cast<ClampedText *>(w.data()))
            checkClamped(walk, clamped);
        else if (auto *box = qobject_cast<QComboBox *>(w.data()); box && on(CutText))
            checkComboBox(walk, box);
        else if (auto *edit = qobject_cast<QLineEdit *>(w.data()); edit && on(CutText))
            checkLineEdit(walk, edit);
        else if (auto *bar = qobject_cast<QTabBar *>(w.data()); bar && on(CutText))
            checkTabBar(walk, bar);
        else if (auto *empty = qobject_cast<EmptyState *>(w.data()); empty && on(EmptyOverRows))
            walk.fault(empty, QStringLiteral("shows its empty state \"%1\" over a store whose lists "
                                             "all have rows")
                                  .arg(empty->titleLabel()->text()));
        if (auto *view = qobject_cast<QAbstractItemView *>(w.data()); view && on(CutText))
            checkItemView(walk, view);
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w.data()); area && on(Sideways))
            checkSideways(walk, area);
        if (on(EmptyTitle))
            checkEmptyTitle(walk, w);
        if (auto *table = qobject_cast<QTableView *>(w.data()); table && on(TableEdge))
            checkTableEdge(walk, table, size);
        if (on(BlankGlyph))
            checkGlyph(walk, w);
        if (on(Contrast)) {
            if (const QRect box = textBoxOf(w); !box.isEmpty())
                checkContrast(walk, w, box);
        }
        if (auto *button = qobject_cast<QAbstractButton *>(w.data())) {
            if (on(CutText) || (on(Reading) && (qobject_cast<QCheckBox *>(button)
                                                || qobject_cast<QRadioButton *>(button))))
                checkButtonText(walk, button);
            const QString variant = button->property("variant").toString();
            if (on(Reading) && !variant.isEmpty() && !hasVariantRule(button, variant))
                walk.fault(button, QStringLiteral("button variant \"%1\" has no style rule").arg(variant));
            if (on(Reading) && button->isCheckable() && button->width() > 0 && looksTheSame(button))
                walk.fault(button, QStringLiteral("checkable control looks the same checked and unchecked"));
        }
    }
    return walk.found;
}

namespace {

// A list built in batches that still holds entries back while less than a
// screen of cards lies below what is shown: its next batch is due.
bool batchDue(const ScrollBatches *batches)
{
    auto *area = qobject_cast<const QScrollArea *>(batches->parent());
    if (!area || !area->isVisible() || batches->built() >= batches->count())
        return false;
    const QScrollBar *bar = area->verticalScrollBar();
    return bar->maximum() - bar->value() <= area->viewport()->height();
}

// What the window still waits for: a read on a worker, a read whose answer
// has not been handed to its page, a batch of cards due.
QString pendingWork(const QWidget *window)
{
    if (QThreadPool::globalInstance()->activeThreadCount() > 0)
        return QStringLiteral("a read on a worker thread");
    for (const QFutureWatcherBase *watcher : window->findChildren<QFutureWatcherBase *>()) {
        if (!watcher->isFinished())
            return QStringLiteral("a read waiting for its answer (%1)")
                .arg(QString::fromLatin1(watcher->parent()->metaObject()->className()));
    }
    for (const ScrollBatches *batches : window->findChildren<ScrollBatches *>()) {
        if (batchDue(batches))
            return QStringLiteral("the list %1 with %2 of %3 entries built")
                .arg(widgetName(qobject_cast<const QWidget *>(batches->parent())))
                .arg(batches->built())
                .arg(batches->count());
    }
    return {};
}

} // namespace

bool settle(QWidget *root, int limitMs)
{
    QPointer<QWidget> guard(root);
    QPointer<QWidget> window(root->window());
    const auto places = [&window] {
        QList<QRect> found;
        if (window) {
            for (const QWidget *w : window->findChildren<QWidget *>())
                found.append(w->isVisible() ? QRect(w->mapTo(window, QPoint(0, 0)), w->size()) : QRect());
        }
        return found;
    };
    // Under load a turn of the event loop may hand over only part of what is
    // queued: the walk goes on once the places stood still for two turns and
    // nothing is left to wait for, however long that takes (up to the limit).
    QElapsedTimer timer;
    timer.start();
    QList<QRect> last;
    int stillRounds = 0;
    QString waiting;
    while (guard && window) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (!guard || !window)
            break;
        const QList<QRect> now = places();
        stillRounds = now == last ? stillRounds + 1 : 0;
        last = now;
        waiting = pendingWork(window);
        if (stillRounds >= 2 && timer.elapsed() >= 30 && waiting.isEmpty())
            return true;
        if (timer.elapsed() >= limitMs) {
            std::fprintf(stderr, "settle: still moving after %d ms%s\n", limitMs,
                         waiting.isEmpty() ? "" : qPrintable(QStringLiteral(", waiting for ") + waiting));
            return false;
        }
    }
    return true;
}

namespace {

int depthOf(const QWidget *widget)
{
    int depth = 0;
    for (const QWidget *w = widget; w; w = w->parentWidget())
        ++depth;
    return depth;
}

void addNew(QStringList &found, const QStringList &more)
{
    for (const QString &line : more) {
        if (!found.contains(line))
            found.append(line);
    }
}

} // namespace

QStringList faultsOverTabs(QWidget *root, const QString &page, QSize size)
{
    QStringList found = faults(root, page, size);
    // The deepest tab sets first: showing another tab of an outer one may
    // build its pages, the inner tabs with them, afresh.
    QList<QPointer<QWidget>> sets;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (w->isVisible() && (qobject_cast<QTabWidget *>(w) || qobject_cast<WorkOrderTabs *>(w)))
            sets.append(w);
    }
    std::stable_sort(sets.begin(), sets.end(), [](const QPointer<QWidget> &a, const QPointer<QWidget> &b) {
        return depthOf(a) > depthOf(b);
    });
    for (const QPointer<QWidget> &set : std::as_const(sets)) {
        if (!set || !set->isVisible())
            continue;
        if (auto *tabs = qobject_cast<QTabWidget *>(set.data())) {
            QPointer<QTabWidget> guard(tabs);
            const int shown = tabs->currentIndex();
            for (int i = 0; i < tabs->count() && guard; ++i) {
                if (i == shown || !tabs->isTabEnabled(i))
                    continue;
                const QString name = tabs->tabText(i);
                tabs->setCurrentIndex(i);
                settle(guard->currentWidget());
                if (!guard)
                    break;
                addNew(found, faultsOverTabs(guard->widget(i), page + QLatin1Char('[') + name + QLatin1Char(']'),
                                             size));
            }
            if (guard) {
                guard->setCurrentIndex(shown);
                settle(guard);
            }
        } else if (auto *strip = qobject_cast<WorkOrderTabs *>(set.data())) {
            QPointer<WorkOrderTabs> guard(strip);
            const QString shown = strip->shownId();
            const QStringList ids = strip->tabIds();
            for (int i = 0; i < ids.size() && guard; ++i) {
                if (ids.at(i) == shown)
                    continue;
                guard->select(ids.at(i));
                settle(guard);
                if (!guard || !guard->content())
                    continue;
                addNew(found, faultsOverTabs(guard->content(),
                                             page + QLatin1Char('[') + guard->tabLabels().value(i) + QLatin1Char(']'),
                                             size));
            }
            if (guard) {
                guard->select(shown);
                settle(guard);
            }
        }
    }
    return found;
}

} // namespace geometryCheck
