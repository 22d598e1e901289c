#include "geometry_check.h"
#include "geometry_tables.h"

#include "widgets/clamped_text.h"
#include "widgets/empty_state.h"
#include "widgets/icons.h"
#include "widgets/navigation_rail.h"
#include "widgets/overlay_dialog.h"
#include "widgets/scroll_batches.h"
#include "widgets/theme.h"
#include "widgets/work_order_tabs.h"
#include "widgets/wrapping_button.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QCryptographicHash>
#include <QGroupBox>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStyleOptionButton>
#include <QStyleOption>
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
#include <QRegularExpression>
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
#include <typeinfo>
#include <array>
#include <vector>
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

QStringList walkOnce(QWidget *root, const QString &page, QSize size);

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

struct LineEditAccess : QLineEdit
{
    using QLineEdit::initStyleOption;
};

// The columns of `area` in a drawing where something stands out from the
// area's most common colour: the first and the last (-1 when none).
QPair<int, int> inkColumns(const QImage &image, QRect area);

// Whether the widget's own drawing of `field` shows text running into the
// field's right edge: a letter cut there, where an ellipsis would end short
// of it.
bool drawnCutAtEdge(const QWidget *widget, QRect field)
{
    const QImage drawn = const_cast<QWidget *>(widget)->grab(field).toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = drawn.devicePixelRatio();
    const QPair<int, int> ink = inkColumns(drawn, drawn.rect());
    return ink.second >= 0 && ink.second >= drawn.width() - qCeil(2 * ratio);
}

// A combo box shows its current text in its edit field; a text wider than
// the field is cut unless the box draws it with an ellipsis (the list it
// opens shows every item whole). Whether it does is read from its drawing,
// whatever the box says of itself.
void checkComboBox(Walk &walk, const QComboBox *box)
{
    const QString text = box->currentIndex() < 0 ? box->placeholderText() : box->currentText();
    if (box->isEditable() || text.trimmed().isEmpty() || box->width() <= 0)
        return;
    QStyleOptionComboBox option;
    (box->*(&ComboAccess::initStyleOption))(&option);
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    int needed = box->fontMetrics().horizontalAdvance(text);
    if (!option.currentIcon.isNull())
        needed += option.iconSize.width() + 4;
    if (field.width() + 2 >= needed)
        return;
    if (on(Fields)) {
        if (drawnCutAtEdge(box, field))
            walk.fault(box, QStringLiteral("text cut without an ellipsis, drawn cut at the field's edge: %1 px shown "
                                           "of %2 px")
                                .arg(field.width())
                                .arg(needed));
        return;
    }
    if (on(CutText) && !box->property("elidesText").toBool())
        walk.fault(box, QStringLiteral("text cut without an ellipsis: %1 px shown of %2 px")
                            .arg(field.width())
                            .arg(needed));
}

// A field a person cannot type in shows its text once; a placeholder is read
// before typing. Either cut at the field's edge is lost. A field holding text
// a person may edit shows it from its start while it is not being typed in,
// and whole in height.
void checkLineEdit(Walk &walk, const QLineEdit *edit)
{
    const bool placeholder = edit->text().isEmpty();
    const QString text = placeholder ? edit->placeholderText() : edit->text();
    if (text.trimmed().isEmpty() || edit->width() <= 0 || edit->echoMode() != QLineEdit::Normal)
        return;
    QStyleOptionFrame option;
    (edit->*(&LineEditAccess::initStyleOption))(&option);
    const QMargins margins = edit->textMargins();
    const QRect room = edit->style()
                           ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                           .adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
    const int available = room.width() - 4;
    const QFontMetrics metrics = edit->fontMetrics();
    const int needed = metrics.horizontalAdvance(text);
    if (on(Fields) && room.height() + 2 < metrics.height())
        walk.fault(edit, QStringLiteral("%1 cut in height: %2 px shown of %3 px")
                             .arg(placeholder ? QStringLiteral("placeholder") : QStringLiteral("text"))
                             .arg(room.height())
                             .arg(metrics.height()));
    if (!placeholder && !edit->isReadOnly()) {
        // Scrolled to its cursor at the end: the start of the text is hidden
        // and the first letter shown is cut.
        // The field the window gives its focus to shows where its cursor is,
        // whether or not the window is the active one during the walk.
        const bool focused = edit->hasFocus() || edit->window()->focusWidget() == edit;
        if (on(Fields) && !focused && available + 2 < needed
            && metrics.horizontalAdvance(text.left(edit->cursorPosition())) > available)
            walk.fault(edit, QStringLiteral("shows the end of its text, its start hidden: %1 px shown of %2 px")
                                 .arg(available)
                                 .arg(needed));
        return;
    }
    if (!on(CutText))
        return;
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
    if (trimmed.endsWith(dot))
        return true;
    const bool listed = trimmed.count(QRegularExpression(QStringLiteral("(^|\n)\\s*\u00B7 "))) >= 2;
    for (const QString &line : trimmed.split(QLatin1Char('\n'))) {
        const QString part = line.trimmed();
        // "· text" opening a line of a list (two lines or more open so) is
        // a bullet, not an empty title.
        const bool bullet = listed && part.size() > 2 && part.at(2).isLetterOrNumber();
        if ((part.startsWith(dot) && !bullet) || part.endsWith(dot))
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

// A widget drawn over the others on purpose: a floating button, a snack bar.
bool isOverlay(const QWidget *widget)
{
    return widget->property("overlay").toBool();
}

// The children of `parent` a reader sees: shown, drawn by the page (not the
// scroll bars and viewports of Qt's own widgets), not floating overlays.
QList<const QWidget *> shownChildren(const QWidget *parent)
{
    QList<const QWidget *> shown;
    for (const QWidget *child : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible() || child->isWindow() || child->geometry().isEmpty()
            || child->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<const QScrollBar *>(child)
            || isOverlay(child))
            continue;
        shown.append(child);
    }
    return shown;
}

// No two children of one parent lie over each other, whether a layout placed
// them or the page moved them there; where they lie outside their parent the
// parent cuts them (another rule tells that).
void checkOverlaps(Walk &walk, const QWidget *parent)
{
    if (qobject_cast<const QAbstractScrollArea *>(parent) && !qobject_cast<const QScrollArea *>(parent)
        && !parent->layout())
        return;
    const QList<const QWidget *> shown = shownChildren(parent);
    const QRect inside = parent->rect();
    for (int i = 0; i < shown.size(); ++i) {
        const QRect first = shown.at(i)->geometry() & inside;
        for (int j = i + 1; j < shown.size(); ++j) {
            const QRect common = first & shown.at(j)->geometry();
            if (common.width() > 2 && common.height() > 2)
                walk.fault(shown.at(j), QStringLiteral("lies over its sibling %1 (%2x%3 px in common)")
                                            .arg(widgetName(shown.at(i)))
                                            .arg(common.width())
                                            .arg(common.height()));
        }
    }
}

// What of `widget` is shown in its window: its rectangle cut by its ancestors'.
QRect shownRect(const QWidget *widget)
{
    QRect rect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    for (const QWidget *w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        rect &= QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    return rect;
}

// A floating overlay may lie over a list while it scrolls, not over a control
// the list cannot scroll out from under it (its last card's buttons, with no
// room left below them).
void checkOverlays(Walk &walk, QWidget *root)
{
    QList<const QWidget *> overlays;
    for (const QWidget *w : root->window()->findChildren<QWidget *>()) {
        if (w->isVisible() && isOverlay(w))
            overlays.append(w);
    }
    if (overlays.isEmpty())
        return;
    QList<QWidget *> controls;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (w->isVisible() && w->isEnabled()
            && (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)))
            controls.append(w);
    }
    for (const QWidget *overlay : std::as_const(overlays)) {
        const QRect cover = shownRect(overlay);
        for (const QWidget *control : std::as_const(controls)) {
            if (control->window() != overlay->window() || overlay->isAncestorOf(control)
                || control->isAncestorOf(overlay))
                continue;
            const QRect common = shownRect(control) & cover;
            if (common.width() < 4 || common.height() < 4)
                continue;
            // The scroll that would lift the control above the overlay.
            const int lift = QRect(control->mapTo(control->window(), QPoint(0, 0)), control->size()).bottom()
                             - cover.top() + 1;
            int room = 0;
            for (const QWidget *w = control->parentWidget(); w; w = w->parentWidget()) {
                if (auto *area = qobject_cast<const QAbstractScrollArea *>(w)) {
                    const QScrollBar *bar = area->verticalScrollBar();
                    room = bar->maximum() - bar->value();
                    break;
                }
            }
            if (room >= lift)
                continue;
            walk.fault(control, QStringLiteral("lies under the overlay %1 (%2x%3 px) and no scroll brings it "
                                               "out: it needs %4 px, the list scrolls %5 px more")
                                    .arg(widgetName(overlay))
                                    .arg(common.width())
                                    .arg(common.height())
                                    .arg(lift)
                                    .arg(room));
        }
    }
}

// Relative luminance, with each channel's linear value looked up once.
double luminance(QRgb colour)
{
    static const auto linear = [] {
        std::array<double, 256> table{};
        for (int value = 0; value < 256; ++value) {
            const double c = value / 255.0;
            table[size_t(value)] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    return 0.2126 * linear[size_t(qRed(colour))] + 0.7152 * linear[size_t(qGreen(colour))]
           + 0.0722 * linear[size_t(qBlue(colour))];
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The colour counted most often.
QRgb mostCounted(const QHash<QRgb, int> &counts)
{
    QRgb most = 0;
    int count = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > count) {
            count = it.value();
            most = it.key();
        }
    }
    return most;
}

QRgb mostCommon(const QImage &image, QRect area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[line[x] | 0xFF000000u];
    }
    return mostCounted(counts);
}

// The runs of text in an area of a drawing, the one that reads worst first.
struct RunReading
{
    // Whether any pixel stands out from what the text lies on.
    bool ink = false;
    double lowest = 21.0;
    QRgb text = 0;
    QRgb back = 0;
    QRect run;
};

// Reads an area of a drawing run by run: its lines apart (rows of ink
// between rows of background), and within a line its words apart (ink
// separated by `gap` columns of background). Each run is read against the
// most common colour around it, its own colour being its farthest pixel (the
// cores of its strokes): one dark word cannot hide a pale one beside it. Runs
// lower than `least` px (a dot, a rule, an underline) are not text to read.
// Whether `drawn` is `declared` blended over `back`: the core of a thin
// stroke, smoothed at its edges, never reaches the colour it is drawn in.
bool blendedToward(QRgb drawn, QRgb back, QRgb declared)
{
    const int channels[3][3] = {{qRed(drawn), qRed(back), qRed(declared)},
                                {qGreen(drawn), qGreen(back), qGreen(declared)},
                                {qBlue(drawn), qBlue(back), qBlue(declared)}};
    double low = 2.0, high = -1.0;
    bool spans = false;
    for (const auto &c : channels) {
        const int span = c[2] - c[1];
        if (std::abs(span) < 24) {
            if (std::abs(c[0] - c[1]) > 24)
                return false;
            continue;
        }
        spans = true;
        const double share = double(c[0] - c[1]) / span;
        low = qMin(low, share);
        high = qMax(high, share);
    }
    // A colour next to the background's is drawn as near it as it is.
    if (!spans)
        return true;
    return low >= 0.55 && high <= 1.1 && high - low <= 0.2;
}

// Which runs count when the widget declares its text's colour: all of them;
// only those drawn in it (a disabled icon, paled by the style, beside the
// text is no text); or, for a widget whose text is all of one colour, only
// those drawn in it once any is (the rest are its icons or what it lies on).
enum class Runs { All, Declared, DeclaredWhenSeen };

RunReading readRuns(const QImage &image, QRect area, int gap, int least, QRgb declared = 0, Runs runs = Runs::All)
{
    RunReading reading;
    area &= image.rect();
    if (area.width() < 3 || area.height() < 3)
        return reading;
    const QRgb back = mostCommon(image, area);
    const double backLight = luminance(back);
    const int w = area.width();
    const int h = area.height();
    std::vector<char> ink(size_t(w) * size_t(h), 0);
    std::vector<char> rows(size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(area.top() + y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = line[area.left() + x] | 0xFF000000u;
            if (c == back)
                continue;
            const double l = luminance(c);
            if ((qMax(l, backLight) + 0.05) / (qMin(l, backLight) + 0.05) > 1.04) {
                ink[size_t(y) * size_t(w) + size_t(x)] = 1;
                rows[size_t(y)] = 1;
                reading.ink = true;
            }
        }
    }
    RunReading matched;
    RunReading other;
    bool seen = false;
    const auto readRun = [&](int left, int right, int top, int bottom) {
        // The run's own box: its ink only.
        int inkTop = bottom, inkBottom = top;
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                if (ink[size_t(y) * size_t(w) + size_t(x)]) {
                    inkTop = qMin(inkTop, y);
                    inkBottom = qMax(inkBottom, y);
                }
            }
        }
        // A rule, a dot or a frame's side is no word: text is at least
        // `least` high and a few pixels wide.
        if (inkBottom - inkTop + 1 < least || right - left + 1 < qMax(3, least / 2))
            return;
        const QRect run = QRect(QPoint(left, inkTop), QPoint(right, inkBottom)).translated(area.topLeft());
        const QRect around = run.adjusted(-2, -2, 2, 2) & area;
        const QRgb local = mostCommon(image, around);
        double best = 1.0;
        QRgb text = local;
        for (int y = run.top(); y <= run.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = run.left(); x <= run.right(); ++x) {
                const double found = contrast(line[x] | 0xFF000000u, local);
                if (found > best) {
                    best = found;
                    text = line[x] | 0xFF000000u;
                }
            }
        }
        // Smoothed strokes of the colour the widget declares read as that
        // colour, which is what a person sees of them.
        RunReading *into = &other;
        if (declared && blendedToward(text, local, declared | 0xFF000000u)) {
            text = declared | 0xFF000000u;
            best = contrast(text, local);
            into = &matched;
            seen = true;
        }
        if (best < into->lowest) {
            into->lowest = best;
            into->text = text;
            into->back = local;
            into->run = run;
        }
    };
    for (int top = 0; top < h;) {
        if (!rows[size_t(top)]) {
            ++top;
            continue;
        }
        int bottom = top;
        while (bottom + 1 < h && rows[size_t(bottom) + 1])
            ++bottom;
        std::vector<char> columns(size_t(w), 0);
        for (int y = top; y <= bottom; ++y) {
            for (int x = 0; x < w; ++x)
                columns[size_t(x)] |= ink[size_t(y) * size_t(w) + size_t(x)];
        }
        int start = -1;
        int blank = 0;
        for (int x = 0; x <= w; ++x) {
            const bool has = x < w && columns[size_t(x)];
            if (has) {
                if (start < 0)
                    start = x;
                blank = 0;
            } else if (start >= 0 && (++blank >= gap || x == w)) {
                readRun(start, x - blank, top, bottom);
                start = -1;
                blank = 0;
            }
        }
        top = bottom + 1;
    }
    const bool declaredOnly = declared && (runs == Runs::Declared || (runs == Runs::DeclaredWhenSeen && seen));
    const RunReading &worst = declaredOnly || other.lowest >= matched.lowest ? matched : other;
    reading.lowest = worst.lowest;
    reading.text = worst.text;
    reading.back = worst.back;
    reading.run = worst.run;
    return reading;
}

// Text a person reads on a control that is enabled: 4.5:1. A control shown
// disabled is read as greyed, not as text to act on: 2.5:1.
constexpr double kReadable = 4.5;
constexpr double kReadableDisabled = 2.5;

// Where `widget` draws its text, each box in its own coordinates (a tab bar's
// tabs, a view's cells in sight, a header's sections), with the font it is
// drawn in; empty when it shows none.
struct TextBox
{
    QRect box;
    QFont font;
    // The palette role the text is drawn in, NoRole for a widget that
    // paints on its own; `colour`, when set, is a cell's own colour.
    QPalette::ColorRole role = QPalette::NoRole;
    QRgb colour = 0;
};

// The colour a box's text is declared in for the palette's `group`; 0 when
// the widget does not say.
QRgb declaredColour(const QWidget *widget, const TextBox &text, QPalette::ColorGroup group)
{
    if (text.colour)
        return group == QPalette::Disabled ? 0 : text.colour;
    if (text.role == QPalette::NoRole)
        return 0;
    return widget->palette().color(group, text.role).rgb();
}

// Whether a button is one of Qt's own, whose text box the style gives; other
// buttons paint themselves, their text anywhere inside them.
bool drawnByStyle(const QAbstractButton *button)
{
    return qobject_cast<const QPushButton *>(button) || qobject_cast<const QToolButton *>(button)
           || qobject_cast<const QCheckBox *>(button) || qobject_cast<const QRadioButton *>(button);
}

struct CheckBoxAccess : QCheckBox
{
    using QCheckBox::initStyleOption;
};
struct RadioAccess : QRadioButton
{
    using QRadioButton::initStyleOption;
};
struct DelegateAccess : QStyledItemDelegate
{
    using QStyledItemDelegate::initStyleOption;
};


QList<TextBox> textBoxesOf(const QWidget *widget);

// The cells of a view in sight, at most `most` of them.
bool drawsAsStyled(const QAbstractItemView *view, const QModelIndex &index, const QStyleOptionViewItem &option);

QList<QModelIndex> cellsInSight(const QAbstractItemView *view, int most)
{
    QList<QModelIndex> cells;
    const QAbstractItemModel *model = view->model();
    if (!model || qobject_cast<const QHeaderView *>(view))
        return cells;
    const QRect shown = view->viewport()->rect();
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root) && cells.size() < most; ++row) {
        bool rowInSight = false;
        for (int column = 0; column < model->columnCount(root) && cells.size() < most; ++column) {
            const QModelIndex index = model->index(row, column, root);
            const QRect place = view->visualRect(index);
            if (place.isEmpty() || !place.intersects(shown))
                continue;
            rowInSight = true;
            if (!view->indexWidget(index))
                cells.append(index);
        }
        if (!rowInSight && view->visualRect(model->index(row, 0, root)).top() > shown.bottom())
            break;
    }
    return cells;
}

// A cell's option as its delegate draws it (text, font, icon filled in when
// the delegate is one of Qt's styled ones).
QStyleOptionViewItem cellOption(const QAbstractItemView *view, const QModelIndex &index)
{
    QStyleOptionViewItem option;
    (view->*(&ItemViewAccess::initViewItemOption))(&option);
    option.rect = view->visualRect(index);
    option.index = index;
    if (auto *styled = qobject_cast<QStyledItemDelegate *>(view->itemDelegateForIndex(index)))
        (styled->*(&DelegateAccess::initStyleOption))(&option, index);
    return option;
}

QList<TextBox> textBoxesOf(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().trimmed().isEmpty() || !label->pixmap().isNull())
            return {};
        return {{labelTextRoom(label), label->font(), label->foregroundRole()}};
    }
    if (auto *clamped = qobject_cast<const ClampedText *>(widget))
        return clamped->text().trimmed().isEmpty()
                   ? QList<TextBox>()
                   : QList<TextBox>{{clamped->rect(), clamped->font(), clamped->foregroundRole()}};
    if (auto *check = qobject_cast<const QCheckBox *>(widget)) {
        if (check->text().trimmed().isEmpty())
            return {};
        QStyleOptionButton option;
        (check->*(&CheckBoxAccess::initStyleOption))(&option);
        return {{check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check), check->font(),
                 check->foregroundRole()}};
    }
    if (auto *radio = qobject_cast<const QRadioButton *>(widget)) {
        if (radio->text().trimmed().isEmpty())
            return {};
        QStyleOptionButton option;
        (radio->*(&RadioAccess::initStyleOption))(&option);
        return {{radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio), radio->font(),
                 radio->foregroundRole()}};
    }
    if (auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        const QString text = withoutMnemonics(button->text());
        if (text.trimmed().isEmpty())
            return {};
        if (!drawnByStyle(button))
            return {{button->rect(), button->font()}};
        const QPalette::ColorRole role = button->foregroundRole();
        auto *tool = qobject_cast<const QToolButton *>(button);
        if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return {};
        const QFontMetrics metrics = button->fontMetrics();
        QSize size(metrics.horizontalAdvance(text), metrics.height());
        if (qobject_cast<const WrappingButton *>(button))
            return {{button->rect().adjusted(8, 4, -8, -4), button->font(), role}};
        // Text beside an icon: the icon and the text are centred together,
        // the text on the right.
        const bool beside = !button->icon().isNull()
                            && (!tool || tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon);
        if (beside) {
            const int whole = size.width() + button->iconSize().width() + 4;
            QRect both = QStyle::alignedRect(button->layoutDirection(), Qt::AlignCenter,
                                             QSize(whole, size.height()).boundedTo(button->size()), button->rect());
            both.setLeft(qMin(both.right(), both.left() + button->iconSize().width() + 4));
            return {{both, button->font(), role}};
        }
        if (tool && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon && !button->icon().isNull()) {
            QRect under = button->rect();
            under.setTop(under.bottom() - metrics.height() - 4);
            return {{under, button->font(), role}};
        }
        return {{QStyle::alignedRect(button->layoutDirection(), Qt::AlignCenter, size.boundedTo(button->size()),
                                     button->rect()),
                 button->font(), role}};
    }
    if (auto *edit = qobject_cast<const QLineEdit *>(widget)) {
        // What it holds, not its placeholder: the box spans the text's own
        // width and height, clear of the frame and of icons beside it.
        const QString text = edit->text();
        if (text.trimmed().isEmpty() || edit->echoMode() != QLineEdit::Normal)
            return {};
        QStyleOptionFrame option;
        (edit->*(&LineEditAccess::initStyleOption))(&option);
        const QMargins margins = edit->textMargins();
        const QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                               .adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
        const QFontMetrics metrics = edit->fontMetrics();
        const QSize size(qMin(room.width(), metrics.horizontalAdvance(text) + 2), qMin(room.height(), metrics.height()));
        return {{QStyle::alignedRect(edit->layoutDirection(), edit->alignment() | Qt::AlignVCenter, size, room),
                 edit->font(), edit->foregroundRole()}};
    }
    if (auto *box = qobject_cast<const QComboBox *>(widget)) {
        if (box->isEditable() || box->currentText().trimmed().isEmpty())
            return {};
        QStyleOptionComboBox option;
        (box->*(&ComboAccess::initStyleOption))(&option);
        return {{box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box),
                 box->font(), box->foregroundRole()}};
    }
    if (auto *bar = qobject_cast<const QTabBar *>(widget)) {
        QList<TextBox> boxes;
        // The scroll arrows of a crowded bar lie over its tabs' ends.
        QList<QRect> arrows;
        for (const QToolButton *arrow : bar->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly)) {
            if (arrow->isVisible())
                arrows.append(arrow->geometry());
        }
        for (int i = 0; i < bar->count(); ++i) {
            if (!bar->isTabVisible(i) || bar->tabText(i).trimmed().isEmpty())
                continue;
            QRect box = bar->tabRect(i).adjusted(2, 2, -2, -4) & bar->rect();
            for (const QRect &arrow : arrows) {
                if (!box.intersects(arrow))
                    continue;
                if (arrow.center().x() > box.center().x())
                    box.setRight(arrow.left() - 1);
                else
                    box.setLeft(arrow.right() + 1);
            }
            if (box.width() > 2)
                boxes.append({box, bar->font(), bar->foregroundRole()});
        }
        return boxes;
    }
    if (auto *header = qobject_cast<const QHeaderView *>(widget)) {
        QList<TextBox> boxes;
        const QAbstractItemModel *model = header->model();
        if (!model)
            return boxes;
        for (int logical = 0; logical < header->count(); ++logical) {
            if (header->isSectionHidden(logical))
                continue;
            const int at = header->sectionViewportPosition(logical);
            const int length = header->sectionSize(logical);
            const QRect section = header->orientation() == Qt::Horizontal ? QRect(at, 0, length, header->height())
                                                                           : QRect(0, at, header->width(), length);
            if (!section.intersects(header->rect())
                || model->headerData(logical, header->orientation()).toString().trimmed().isEmpty())
                continue;
            boxes.append({section.adjusted(2, 2, -2, -2) & header->rect(), header->font(), QPalette::ButtonText});
        }
        return boxes;
    }
    if (auto *view = qobject_cast<const QAbstractItemView *>(widget)) {
        QList<TextBox> boxes;
        const QPoint offset = view->viewport()->mapTo(view, QPoint(0, 0));
        // A delegate that paints its cells on its own places its text, icons
        // and rules where only it knows: its cells are not read (their ink is
        // judged against the cell by the cells' own rule).
        int styled = -1;
        for (const QModelIndex &index : cellsInSight(view, 40)) {
            const QStyleOptionViewItem option = cellOption(view, index);
            if (option.text.trimmed().isEmpty() && index.data().toString().trimmed().isEmpty())
                continue;
            if (styled < 0)
                styled = drawsAsStyled(view, index, option) ? 1 : 0;
            if (!styled)
                return {};
            QRect box = option.rect.adjusted(1, 1, -1, -1);
            TextBox cell{{}, option.font};
            if (qobject_cast<QStyledItemDelegate *>(view->itemDelegateForIndex(index))
                && !option.text.isEmpty()) {
                box = view->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
                cell.role = QPalette::Text;
                const QVariant own = index.data(Qt::ForegroundRole);
                if (own.canConvert<QBrush>() && own.value<QBrush>().style() != Qt::NoBrush)
                    cell.colour = own.value<QBrush>().color().rgb();
            }
            cell.box = (box & view->viewport()->rect()).translated(offset);
            boxes.append(cell);
        }
        return boxes;
    }
    return {};
}

// Whether all of a widget's text is drawn in one colour: plain text, not
// rich text that may colour its words apart.
bool plainText(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->textFormat() == Qt::PlainText
               || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QLineEdit *>(widget)
           || qobject_cast<const QComboBox *>(widget) || qobject_cast<const ClampedText *>(widget);
}

// How a run too pale is told.
QString paleRun(const RunReading &reading, double floor, const QString &look)
{
    return QStringLiteral("text contrast %1:1 (%2 on %3)%4, below %5:1")
        .arg(reading.lowest, 0, 'f', 2)
        .arg(QColor(reading.text).name(), QColor(reading.back).name(), look)
        .arg(floor, 0, 'f', 1);
}

// The gap that parts two words of the font, and the least height of a run.
int wordGap(const QFont &font)
{
    return qMax(3, QFontMetrics(font).horizontalAdvance(QLatin1Char(' ')) - 1);
}

int leastRun(const QFont &font)
{
    return qMax(4, QFontMetrics(font).ascent() / 3);
}

// Reads a widget's text run by run from the window as drawn: the most common
// colour around each run is what it is drawn on, the colour farthest from it
// the run's own.
void checkContrast(Walk &walk, const QWidget *widget, const QList<TextBox> &boxes)
{
    const QRegion visible = widget->visibleRegion();
    if (visible.isEmpty())
        return;
    if (!walk.window) {
        walk.window = widget->window();
        walk.drawn = walk.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    if (widget->window() != walk.window)
        return;
    const qreal ratio = walk.drawn.devicePixelRatio();
    const double floor = widget->isEnabled() ? kReadable : kReadableDisabled;
    for (const TextBox &text : boxes) {
        const QRect seen = visible.boundingRect() & text.box;
        if (seen.width() < 3 || seen.height() < 3)
            continue;
        const QRect place = QRect(QPointF(widget->mapTo(walk.window, seen.topLeft()) * ratio).toPoint(),
                                  (QSizeF(seen.size()) * ratio).toSize())
                            & walk.drawn.rect();
        if (place.isEmpty())
            continue;
        const RunReading reading =
            readRuns(walk.drawn, place, qRound(wordGap(text.font) * ratio), qRound(leastRun(text.font) * ratio),
                     declaredColour(widget, text, widget->isEnabled() ? QPalette::Active : QPalette::Disabled),
                     !widget->isEnabled() ? Runs::Declared : plainText(widget) ? Runs::DeclaredWhenSeen : Runs::All);
        if (!reading.ink) {
            // A label's plain text that leaves no pixel of its own is drawn in
            // the very colour it lies on (white on a white card). Told only
            // where the whole text is in view: a label scrolled partly out of
            // sight may show just its empty side.
            const auto *label = qobject_cast<const QLabel *>(widget);
            if (!label || label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
                continue;
            const QRect drawn = label->fontMetrics().boundingRect(
                labelTextRoom(label), int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0),
                label->text());
            if (drawn.isEmpty() || visible.intersected(drawn) != QRegion(drawn))
                continue;
            walk.fault(widget, QStringLiteral("text not seen: drawn in the colour it lies on (%1)")
                                   .arg(QColor(mostCommon(walk.drawn, place)).name()));
            continue;
        }
        if (reading.lowest < floor) {
            walk.fault(widget, paleRun(reading, floor, widget->isEnabled() ? QString() : QStringLiteral(" disabled")));
            return;
        }
    }
}

// The looks a control takes besides the one drawn: disabled, under the
// mouse, pressed.
enum class Look { Disabled, Hovered, Pressed };

QString lookName(Look look)
{
    switch (look) {
    case Look::Disabled:
        return QStringLiteral("disabled");
    case Look::Hovered:
        return QStringLiteral("hovered");
    case Look::Pressed:
        return QStringLiteral("pressed");
    }
    return {};
}

// The looks the widget's kind draws: every control may be shown disabled; a
// button also under the mouse and pressed, a tab under the mouse.
QList<Look> looksOf(const QWidget *widget)
{
    // A button that paints itself shows its icons and badges where its text
    // may lie: only its normal look is read.
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return drawnByStyle(button) ? QList<Look>{Look::Disabled, Look::Hovered, Look::Pressed} : QList<Look>{};
    // A tab bar is never shown disabled by the pages: its tabs under the
    // mouse only.
    if (qobject_cast<const QTabBar *>(widget))
        return {Look::Hovered};
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QComboBox *>(widget)
        || (qobject_cast<const QAbstractItemView *>(widget) && !qobject_cast<const QHeaderView *>(widget)))
        return {Look::Disabled};
    return {};
}

void sendHover(QWidget *widget, QEvent::Type type, QPointF at)
{
    QHoverEvent hover(type, at, widget->mapToGlobal(at), QPointF(-1, -1));
    QCoreApplication::sendEvent(widget, &hover);
}

void sendMove(QWidget *widget, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}

// The window's drawing of `area` (in the widget's coordinates) with the
// widget in `look`; a tab bar is drawn with the mouse over tab `tab`. The
// widget is put back as it was: nothing is sent to its page (the states are
// set as attributes, a button held down without a click).
QImage drawnAs(QWidget *widget, Look look, QRect area, int tab = -1)
{
    QWidget *window = widget->window();
    auto *button = qobject_cast<QAbstractButton *>(widget);
    auto *bar = qobject_cast<QTabBar *>(widget);
    switch (look) {
    case Look::Disabled:
        widget->setAttribute(Qt::WA_Disabled, true);
        break;
    case Look::Hovered:
    case Look::Pressed:
        widget->setAttribute(Qt::WA_UnderMouse, true);
        if (bar && tab >= 0)
            sendHover(bar, QEvent::HoverMove, bar->tabRect(tab).center());
        // A push button follows the mouse's moves to know it is under it.
        if (button)
            sendMove(button, button->rect().center());
        if (look == Look::Pressed && button) {
            const bool blocked = button->blockSignals(true);
            button->setDown(true);
            button->blockSignals(blocked);
        }
        break;
    }
    const QImage image =
        window->grab(QRect(widget->mapTo(window, area.topLeft()), area.size())).toImage().convertToFormat(QImage::Format_RGB32);
    switch (look) {
    case Look::Disabled:
        widget->setAttribute(Qt::WA_Disabled, false);
        break;
    case Look::Hovered:
    case Look::Pressed:
        if (look == Look::Pressed && button) {
            const bool blocked = button->blockSignals(true);
            button->setDown(false);
            button->blockSignals(blocked);
        }
        if (bar && tab >= 0)
            sendHover(bar, QEvent::HoverLeave, QPointF(-1, -1));
        if (button)
            sendMove(button, QPoint(-1, -1));
        widget->setAttribute(Qt::WA_UnderMouse, false);
        break;
    }
    return image;
}

// A look drawn once for each control that looks the same (same kind, name,
// text, size and drawing): the pages of a shell repeat theirs at every size.
QHash<QByteArray, QString> &readLooks()
{
    static QHash<QByteArray, QString> read;
    return read;
}

// Reads the widget's text in each look its kind draws, run by run as the
// normal look is: below 4.5:1 hovered or pressed, below 2.5:1 disabled.
void checkLooks(Walk &walk, QWidget *widget, const QList<TextBox> &boxes)
{
    if (!widget->isEnabled() || widget->window() != walk.window)
        return;
    const QList<Look> looks = looksOf(widget);
    if (looks.isEmpty())
        return;
    QRect area;
    for (const TextBox &text : boxes)
        area |= text.box;
    area &= widget->visibleRegion().boundingRect();
    if (area.width() < 3 || area.height() < 3)
        return;
    // What the widget looks like now, as the key of what its looks read.
    const qreal ratio = walk.drawn.devicePixelRatio();
    const QRect place = QRect(QPointF(widget->mapTo(walk.window, area.topLeft()) * ratio).toPoint(),
                              (QSizeF(area.size()) * ratio).toSize())
                        & walk.drawn.rect();
    // The rules its looks come from: its name, variant and role, and the
    // style sheets of its own and of its ancestors.
    QByteArray key = QByteArray(widget->metaObject()->className()) + '|' + widget->objectName().toUtf8() + '|'
                     + widget->property("variant").toByteArray() + '|' + widget->property("role").toByteArray() + '|'
                     + QByteArray::number(area.width()) + 'x' + QByteArray::number(area.height()) + '|';
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (!w->styleSheet().isEmpty())
            key += QByteArray::number(qHash(w->styleSheet()), 36) + '|';
    }
    for (int y = place.top(); y <= place.bottom(); ++y)
        key += QByteArray::number(qHashBits(walk.drawn.constScanLine(y) + place.left() * 4, size_t(place.width()) * 4), 36);
    key = QCryptographicHash::hash(key, QCryptographicHash::Md5);
    const auto known = readLooks().constFind(key);
    if (known != readLooks().constEnd()) {
        if (!known.value().isEmpty())
            walk.fault(widget, known.value());
        return;
    }
    // Only boxes whose normal look shows text are read in the other looks:
    // one that shows none lies where the widget draws no text.
    QList<TextBox> inked;
    for (const TextBox &text : boxes) {
        const QRect box = text.box & area;
        if (box.width() < 3 || box.height() < 3)
            continue;
        const QRect normal = QRect(QPointF(widget->mapTo(walk.window, box.topLeft()) * ratio).toPoint(),
                                   (QSizeF(box.size()) * ratio).toSize())
                             & walk.drawn.rect();
        const RunReading reading = readRuns(walk.drawn, normal, qRound(wordGap(text.font) * ratio),
                                            qRound(leastRun(text.font) * ratio),
                                            declaredColour(widget, text, QPalette::Active));
        if (reading.ink && reading.lowest < 21.0)
            inked.append(text);
    }
    QString found;
    auto *bar = qobject_cast<QTabBar *>(widget);
    for (const Look look : looks) {
        const double floor = look == Look::Disabled ? kReadableDisabled : kReadable;
        const int tabs = bar && look == Look::Hovered ? bar->count() : 1;
        for (int tab = 0; tab < tabs && found.isEmpty(); ++tab) {
            if (bar && look == Look::Hovered && (!bar->isTabVisible(tab) || !bar->isTabEnabled(tab)))
                continue;
            const QImage drawn = drawnAs(widget, look, area, bar ? tab : -1);
            const qreal scale = drawn.devicePixelRatio();
            for (const TextBox &text : inked) {
                const QRect box = text.box & area;
                const QRect inside((QPointF(box.topLeft() - area.topLeft()) * scale).toPoint(),
                                   (QSizeF(box.size()) * scale).toSize());
                RunReading reading = readRuns(
                    drawn, inside, qRound(wordGap(text.font) * scale), qRound(leastRun(text.font) * scale),
                    declaredColour(widget, text, look == Look::Disabled ? QPalette::Disabled : QPalette::Active),
                    look == Look::Disabled ? Runs::Declared : Runs::All);
                if (!reading.ink) {
                    // Text drawn in the very colour it lies on in that look.
                    reading.lowest = 1.0;
                    reading.text = reading.back = mostCommon(drawn, inside & drawn.rect());
                }
                if (reading.lowest < floor) {
                    found = paleRun(reading, floor, QLatin1Char(' ') + lookName(look));
                    break;
                }
            }
        }
        if (!found.isEmpty())
            break;
    }
    readLooks().insert(key, found);
    if (!found.isEmpty())
        walk.fault(widget, found);
}

QPair<int, int> inkColumns(const QImage &image, QRect area)
{
    area &= image.rect();
    if (area.isEmpty())
        return {-1, -1};
    const QRgb back = mostCommon(image, area);
    int first = -1;
    int last = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (contrast(line[x] | 0xFF000000u, back) > 1.5) {
                first = first < 0 ? x - area.left() : qMin(first, x - area.left());
                last = qMax(last, x - area.left());
            }
        }
    }
    return {first, last};
}

// The widest line a text needs in a font, or its height broken at `width`.
int textWidth(const QString &text, const QFont &font)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    QString lines = text;
    lines.replace(QChar::LineSeparator, QLatin1Char('\n'));
    for (const QString &line : lines.split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    return widest;
}

int wrappedHeight(const QString &text, const QFont &font, int width)
{
    QString lines = text;
    lines.replace(QChar::LineSeparator, QLatin1Char('\n'));
    const QFontMetrics metrics(font);
    return metrics.boundingRect(QRect(0, 0, qMax(1, width), 100000), Qt::TextWordWrap | Qt::AlignLeft, lines).height();
}

// Whether the delegate draws the cell as Qt's styled delegate does (its text
// is then where the style puts it); a delegate that paints its own cells is
// judged by its ink alone.
bool drawsAsStyled(const QAbstractItemView *view, const QModelIndex &index, const QStyleOptionViewItem &option)
{
    auto *delegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegateForIndex(index));
    if (!delegate)
        return false;
    if (typeid(*delegate) == typeid(QStyledItemDelegate))
        return true;
    const QRect rect = option.rect;
    QImage own(rect.size(), QImage::Format_RGB32);
    QImage styled(rect.size(), QImage::Format_RGB32);
    own.fill(Qt::white);
    styled.fill(Qt::white);
    QStyleOptionViewItem plain = option;
    (view->*(&ItemViewAccess::initViewItemOption))(&plain);
    plain.rect = rect;
    plain.index = index;
    {
        QPainter painter(&own);
        painter.translate(-rect.topLeft());
        delegate->paint(&painter, plain, index);
    }
    {
        QPainter painter(&styled);
        painter.translate(-rect.topLeft());
        delegate->QStyledItemDelegate::paint(&painter, plain, index);
    }
    return own == styled;
}

// The cells in sight judged by what they draw: the text of a styled cell
// against the room its style leaves it (not what the delegate says it
// needs), and any delegate's ink against its cell: ink past the cell lies
// over its neighbour or is cut by it.
void checkCellsDrawn(Walk &walk, const QAbstractItemView *view)
{
    int reported = 0;
    for (const QModelIndex &index : cellsInSight(view, 60)) {
        if (reported >= 3)
            break;
        const QStyleOptionViewItem option = cellOption(view, index);
        const QRect place = option.rect;
        QAbstractItemDelegate *delegate = view->itemDelegateForIndex(index);
        const bool styledClass = delegate && typeid(*delegate) == typeid(QStyledItemDelegate);
        if (!styledClass && delegate) {
            // Drawn into a canvas larger than the cell, nothing clipped.
            const QSize spare(160, 40);
            QImage canvas(place.size() + spare * 2, QImage::Format_RGB32);
            const QRgb empty = qRgb(255, 0, 255);
            canvas.fill(empty);
            QStyleOptionViewItem plain;
            (view->*(&ItemViewAccess::initViewItemOption))(&plain);
            plain.rect = place;
            plain.index = index;
            {
                QPainter painter(&canvas);
                painter.translate(-place.topLeft() + QPoint(spare.width(), spare.height()));
                delegate->paint(&painter, plain, index);
            }
            const QRect cell(QPoint(spare.width(), spare.height()), place.size());
            int past = 0;
            for (int y = 0; y < canvas.height() && !past; ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
                for (int x = 0; x < canvas.width(); ++x) {
                    if ((line[x] | 0xFF000000u) != empty && !cell.adjusted(-1, -1, 1, 1).contains(x, y)) {
                        past = 1;
                        break;
                    }
                }
            }
            if (past) {
                walk.fault(view, QStringLiteral("cell %1,%2 \"%3\" draws past its %4x%5 px")
                                     .arg(index.row())
                                     .arg(index.column())
                                     .arg(index.data().toString().left(40))
                                     .arg(place.width())
                                     .arg(place.height()));
                ++reported;
                continue;
            }
        }
        if (option.text.trimmed().isEmpty() || !(option.features & QStyleOptionViewItem::HasDisplay))
            continue;
        const QRect textRect = view->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const int room = textRect.width() - 2 * margin;
        const bool wraps = option.features & QStyleOptionViewItem::WrapText;
        const int wide = textWidth(option.text, option.font);
        const int tall = wraps ? wrappedHeight(option.text, option.font, room)
                               : QFontMetrics(option.font).height()
                                     + int(option.text.count(QLatin1Char('\n'))) * QFontMetrics(option.font).lineSpacing();
        const bool narrow = !wraps && room + 1 < wide;
        const bool low = textRect.height() + 2 < tall;
        if (!narrow && !low)
            continue;
        // The delegate ends a cut cell's last line in an ellipsis.
        const bool offered = !index.data(Qt::ToolTipRole).toString().isEmpty() && option.textElideMode != Qt::ElideNone;
        if (offered)
            continue;
        if (!drawsAsStyled(view, index, option))
            continue;
        walk.fault(view, QStringLiteral("cell %1,%2 \"%3\" draws its text in %4x%5 px, it needs %6x%7 px")
                             .arg(index.row())
                             .arg(index.column())
                             .arg(option.text.left(40))
                             .arg(room)
                             .arg(textRect.height())
                             .arg(wraps ? room : wide)
                             .arg(tall));
        ++reported;
    }
}

// The sections of a header in sight, each against the text it draws; one
// cut ends in an ellipsis and offers its whole text on hover.
void checkHeader(Walk &walk, const QHeaderView *header)
{
    const QAbstractItemModel *model = header->model();
    if (!model || header->count() == 0)
        return;
    for (int logical = 0; logical < header->count(); ++logical) {
        if (header->isSectionHidden(logical))
            continue;
        const Qt::Orientation orientation = header->orientation();
        const QString text = model->headerData(logical, orientation).toString();
        if (text.trimmed().isEmpty())
            continue;
        const int at = header->sectionViewportPosition(logical);
        const int length = header->sectionSize(logical);
        const QRect section = orientation == Qt::Horizontal ? QRect(at, 0, length, header->height())
                                                            : QRect(0, at, header->width(), length);
        if (!section.intersects(header->rect()))
            continue;
        QStyleOptionHeaderV2 option;
        option.initFrom(header);
        option.orientation = orientation;
        option.textElideMode = header->textElideMode();
        option.rect = section;
        option.section = logical;
        option.text = text;
        option.textAlignment = Qt::Alignment(
            model->headerData(logical, orientation, Qt::TextAlignmentRole).toInt());
        if (header->isSortIndicatorShown() && header->sortIndicatorSection() == logical)
            option.sortIndicator = header->sortIndicatorOrder() == Qt::AscendingOrder
                                       ? QStyleOptionHeader::SortDown
                                       : QStyleOptionHeader::SortUp;
        QFont font = header->font();
        const QVariant own = model->headerData(logical, orientation, Qt::FontRole);
        if (own.canConvert<QFont>())
            font = own.value<QFont>().resolve(font);
        const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
        const int wide = textWidth(text, font);
        const int tall = QFontMetrics(font).height() * (int(text.count(QLatin1Char('\n'))) + 1);
        const bool narrow = label.width() + 1 < wide;
        const bool low = label.height() + 2 < tall;
        if (!narrow && !low)
            continue;
        const bool offered = !model->headerData(logical, orientation, Qt::ToolTipRole).toString().isEmpty()
                             && header->textElideMode() != Qt::ElideNone;
        if (offered && !low)
            continue;
        walk.fault(header, QStringLiteral("header section \"%1\" cut: %2x%3 px for text that needs %4x%5 px")
                               .arg(text.left(40))
                               .arg(label.width())
                               .arg(label.height())
                               .arg(wide)
                               .arg(tall));
    }
}

// ---- Content behind toggles ----

// A closed toggle the walk opens: a checkable group box unchecked, an arrow
// tool button unchecked, or a button marked with an "expanded" property that
// is false (the page keeps it up to date).
bool isClosedToggle(const QWidget *widget)
{
    if (auto *group = qobject_cast<const QGroupBox *>(widget))
        return group->isCheckable() && !group->isChecked();
    const QVariant expanded = widget->property("expanded");
    if (expanded.isValid())
        return qobject_cast<const QAbstractButton *>(widget) && !expanded.toBool();
    if (auto *tool = qobject_cast<const QToolButton *>(widget))
        return tool->isCheckable() && !tool->isChecked() && tool->arrowType() != Qt::NoArrow;
    return false;
}

QString toggleKey(const QWidget *widget)
{
    QString text;
    if (auto *group = qobject_cast<const QGroupBox *>(widget))
        text = group->title();
    else if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text();
    return widgetName(widget) + QLatin1Char('|') + text;
}

void flip(QWidget *toggle)
{
    if (auto *group = qobject_cast<QGroupBox *>(toggle))
        group->setChecked(!group->isChecked());
    else if (auto *button = qobject_cast<QAbstractButton *>(toggle))
        button->click();
}

bool settleWithin(QWidget *root, int limitMs);

// Opens every closed toggle in sight under `root` (again for those the
// opened ones show), as a person would tap them; the keys of those opened.
QStringList openToggles(QWidget *root)
{
    QStringList opened;
    QPointer<QWidget> guard(root);
    for (int round = 0; round < 3 && guard; ++round) {
        QList<QPointer<QWidget>> closed;
        for (QWidget *w : guard->findChildren<QWidget *>()) {
            if (w->isVisible() && w->isEnabled() && isClosedToggle(w))
                closed.append(w);
        }
        if (closed.isEmpty())
            break;
        for (const QPointer<QWidget> &toggle : std::as_const(closed)) {
            if (!toggle || !toggle->isVisible() || !isClosedToggle(toggle))
                continue;
            opened.append(toggleKey(toggle));
            flip(toggle);
        }
        if (guard)
            settleWithin(guard, 5000);
    }
    return opened;
}

// Closes again the toggles `openToggles` opened (found by name and text,
// as a page may have built them anew), the last opened first.
void closeToggles(QWidget *root, QStringList opened)
{
    QPointer<QWidget> guard(root);
    while (!opened.isEmpty() && guard) {
        const QString key = opened.takeLast();
        for (QWidget *w : guard->findChildren<QWidget *>()) {
            if (!w->isVisible() || toggleKey(w) != key)
                continue;
            const QVariant expanded = w->property("expanded");
            const bool open = qobject_cast<QGroupBox *>(w) ? static_cast<QGroupBox *>(w)->isChecked()
                              : expanded.isValid()         ? expanded.toBool()
                              : qobject_cast<QAbstractButton *>(w) && static_cast<QAbstractButton *>(w)->isChecked();
            if (open) {
                flip(w);
                settleWithin(guard, 5000);
                break;
            }
        }
    }
}

// ---- Dialogs that could be taller ----

// How much a dialog's card may still grow, and the card (null for a window
// that is no dialog).
QPair<const QWidget *, int> dialogGrowth(const QWidget *window)
{
    auto *dialog = qobject_cast<const QDialog *>(window);
    if (!dialog)
        return {nullptr, 0};
    const QWidget *card = dialog;
    int limit = dialog->maximumHeight();
    if (auto *overlay = qobject_cast<const OverlayDialog *>(dialog)) {
        card = overlay->panel();
        // The card keeps a margin to the window it covers on either side,
        // and may have a largest height of its own.
        limit = qMin(qMin(card->maximumHeight(), overlay->heightLimit()), dialog->height() - 2 * 24);
    } else if (dialog->parentWidget()) {
        // A dialog of its own size may take the window it is opened over.
        limit = dialog->parentWidget()->window()->height();
    }
    return {card, qMax(0, limit - card->height())};
}

// A dialog's card is as tall as its content up to its limit (its largest
// height, and the window it is shown over less the margins of an overlay):
// content that scrolls, or rows cut at the card's foot, while the card could
// still grow, hide rows for nothing.
void checkTallerDialog(Walk &walk, QWidget *root)
{
    auto *dialog = qobject_cast<QDialog *>(root->window());
    if (!dialog || !dialog->isVisible() || root != dialog)
        return;
    const auto [card, grow] = dialogGrowth(dialog);
    const int limit = card->height() + grow;
    if (grow < 24)
        return;
    for (const QAbstractScrollArea *area : card->findChildren<QAbstractScrollArea *>()) {
        if (!area->isVisible() || qobject_cast<const QHeaderView *>(area))
            continue;
        // The outer scroll area only: one inside another scrolls with it.
        bool inner = false;
        for (const QWidget *w = area->parentWidget(); w && w != card; w = w->parentWidget())
            inner = inner || qobject_cast<const QAbstractScrollArea *>(w);
        if (inner)
            continue;
        const int hidden = area->verticalScrollBar()->maximum();
        // A list held at its own largest height is as tall as it may be.
        if (hidden < 24 || area->height() >= area->maximumHeight())
            continue;
        walk.fault(area, QStringLiteral("scrolls %1 px in a card %2 px tall that may grow to %3 px")
                             .arg(hidden)
                             .arg(card->height())
                             .arg(limit));
        return;
    }
    // A layout squeezed below what its rows ask: the last rows are cut.
    if (card->layout()) {
        const int asked = card->layout()->totalMinimumSize().height();
        if (asked > card->height() + 4)
            walk.fault(card, QStringLiteral("cuts its rows: %1 px tall, its rows need %2 px, it may grow to %3 px")
                                 .arg(card->height())
                                 .arg(asked)
                                 .arg(limit));
    }
}

// ---- Texts that run together ----

bool isBlockTag(const QString &tag)
{
    static const QStringList blocks = {QStringLiteral("br"),  QStringLiteral("p"),     QStringLiteral("div"),
                                       QStringLiteral("li"),  QStringLiteral("ul"),    QStringLiteral("ol"),
                                       QStringLiteral("tr"),  QStringLiteral("td"),    QStringLiteral("th"),
                                       QStringLiteral("table"), QStringLiteral("hr"),  QStringLiteral("h1"),
                                       QStringLiteral("h2"),  QStringLiteral("h3"),    QStringLiteral("h4"),
                                       QStringLiteral("h5"),  QStringLiteral("h6"),    QStringLiteral("pre"),
                                       QStringLiteral("body"), QStringLiteral("html"), QStringLiteral("head"),
                                       QStringLiteral("blockquote"), QStringLiteral("tbody"), QStringLiteral("thead")};
    return blocks.contains(tag.toLower());
}

// The name of a tag that starts at `at` ("<b", "</p>", "<br/>").
QString tagName(const QString &text, int at)
{
    int i = at + 1;
    if (i < text.size() && text.at(i) == QLatin1Char('/'))
        ++i;
    int end = i;
    while (end < text.size() && text.at(end).isLetterOrNumber())
        ++end;
    return text.mid(i, end - i);
}

// A line break in rich text between two runs of text, or between inline
// tags, draws as a space: the lines run together.
QString unrenderedBreak(const QString &text)
{
    if (text.contains(QLatin1String("<pre"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("white-space:pre"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("white-space: pre"), Qt::CaseInsensitive))
        return {};
    for (int at = text.indexOf(QLatin1Char('\n')); at >= 0; at = text.indexOf(QLatin1Char('\n'), at + 1)) {
        int left = at - 1;
        while (left >= 0 && text.at(left).isSpace())
            --left;
        int right = at + 1;
        while (right < text.size() && text.at(right).isSpace())
            ++right;
        if (left < 0 || right >= text.size())
            continue;
        bool breaks = false;
        if (text.at(left) == QLatin1Char('>')) {
            const int open = text.lastIndexOf(QLatin1Char('<'), left);
            breaks = open >= 0 && isBlockTag(tagName(text, open));
        }
        if (text.at(right) == QLatin1Char('<'))
            breaks = breaks || isBlockTag(tagName(text, right));
        if (!breaks)
            return text.mid(qMax(0, left - 20), left - qMax(0, left - 20) + 1).trimmed() + QStringLiteral(" ⏎ ")
                   + text.mid(right, 20).trimmed();
    }
    return {};
}

// Where a plain label draws its text, in its parent's coordinates.
QRect drawnTextRect(const QLabel *label)
{
    const QRect room = labelTextRoom(label);
    const int flags = int(QStyle::visualAlignment(label->layoutDirection(), label->alignment()))
                      | (label->wordWrap() ? Qt::TextWordWrap : 0);
    return label->fontMetrics().boundingRect(room, flags, label->text()).intersected(room).translated(label->pos());
}

// Two plain texts side by side on one line with less than a third of a
// space between them read as one ("ACTIVOJUAN").
void checkGluedTexts(Walk &walk, const QWidget *parent)
{
    QList<QPair<const QLabel *, QRect>> texts;
    for (const QWidget *child : shownChildren(parent)) {
        auto *label = qobject_cast<const QLabel *>(child);
        if (!label || !label->pixmap().isNull() || label->text().trimmed().isEmpty()
            || label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
            continue;
        texts.append({label, drawnTextRect(label)});
    }
    for (int i = 0; i < texts.size(); ++i) {
        for (int j = 0; j < texts.size(); ++j) {
            if (i == j)
                continue;
            const QRect a = texts.at(i).second;
            const QRect b = texts.at(j).second;
            if (b.left() < a.left())
                continue;
            const int shared = qMin(a.bottom(), b.bottom()) - qMax(a.top(), b.top()) + 1;
            if (shared * 2 < qMin(a.height(), b.height()))
                continue;
            const int gap = b.left() - a.right() - 1;
            const int space = texts.at(i).first->fontMetrics().horizontalAdvance(QLatin1Char(' '));
            if (gap >= 0 && gap * 3 < space)
                walk.fault(texts.at(j).first, QStringLiteral("runs into %1 with %2 px between them: \"%3\" \"%4\"")
                                                  .arg(widgetName(texts.at(i).first))
                                                  .arg(gap)
                                                  .arg(texts.at(i).first->text().right(20))
                                                  .arg(texts.at(j).first->text().left(20)));
        }
    }
}

void checkRichBreaks(Walk &walk, const QLabel *label)
{
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return;
    const QString where = unrenderedBreak(label->text());
    if (!where.isEmpty())
        walk.fault(label, QStringLiteral("a line break its rich text does not draw runs two lines together: \"%1\"")
                              .arg(where));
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

// Only a table with its header may scroll sideways, and only in a window
// 700 px wide or less; every other view fits the window's width.
void checkSideways(Walk &walk, const QAbstractScrollArea *area, QSize size)
{
    const QScrollBar *bar = area->horizontalScrollBar();
    if (bar->maximum() <= 0)
        return;
    if (auto *table = qobject_cast<const QTableView *>(area); table && table->horizontalHeader()->isVisible()) {
        if (size.width() > 700 && bar->isVisible())
            walk.fault(area, QStringLiteral("table scrolls sideways in a %1 px window: %2 px more than its %3 px "
                                            "wide view")
                                 .arg(size.width())
                                 .arg(bar->maximum())
                                 .arg(area->viewport()->width()));
        return;
    }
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

// ---- Disabled controls drawn as enabled ----

// The controls a person acts on; each may be shown disabled.
bool isControl(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QComboBox *>(widget)
           || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
           || qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
           || widget->inherits("PickerField");
}

// How many pixels of two drawings of one size differ by more than a trace.
int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *one = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *two = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int distance = qAbs(qRed(one[x]) - qRed(two[x])) + qAbs(qGreen(one[x]) - qGreen(two[x]))
                                 + qAbs(qBlue(one[x]) - qBlue(two[x]));
            if (distance > 24)
                ++differing;
        }
    }
    return differing;
}

// The colour of a drawing's text: its pixel farthest from the most common.
QRgb inkOf(const QImage &image, QRgb ground)
{
    QRgb ink = ground;
    int farthest = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int distance = qAbs(qRed(line[x]) - qRed(ground)) + qAbs(qGreen(line[x]) - qGreen(ground))
                                 + qAbs(qBlue(line[x]) - qBlue(ground));
            if (distance > farthest) {
                farthest = distance;
                ink = line[x];
            }
        }
    }
    return ink;
}

// Whether two drawings of a text show it in one colour on one ground.
bool sameInk(const QImage &one, const QImage &two)
{
    const QRgb groundOne = mostCommon(one, one.rect());
    const QRgb groundTwo = mostCommon(two, two.rect());
    const QRgb inkOne = inkOf(one, groundOne);
    const QRgb inkTwo = inkOf(two, groundTwo);
    const auto near = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) <= 24;
    };
    return inkOne != groundOne && near(inkOne, inkTwo) && near(groundOne, groundTwo);
}

// A control disabled on its own (its parent enabled) is drawn again enabled
// and put back: nearly the same drawing either way, or its text in the same
// colour on the same ground, is a fault. Controls of
// the same kind, name, text, size and style are compared once.
void checkDisabledLook(Walk &walk, QWidget *widget)
{
    if (widget->isEnabled() || !widget->testAttribute(Qt::WA_ForceDisabled) || !isControl(widget)
        || (widget->parentWidget() && !widget->parentWidget()->isEnabled()))
        return;
    const QRect area = widget->visibleRegion().boundingRect();
    if (area.width() < 4 || area.height() < 4)
        return;
    QByteArray key = QByteArray(widget->metaObject()->className()) + '|' + widgetName(widget).toUtf8() + '|'
                     + QByteArray::number(area.width()) + 'x' + QByteArray::number(area.height()) + '|';
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        key += button->text().toUtf8() + '|' + QByteArray::number(button->isChecked());
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (!w->styleSheet().isEmpty())
            key += QByteArray::number(qHash(w->styleSheet()), 36) + '|';
    }
    static QHash<QByteArray, bool> compared;
    auto known = compared.constFind(key);
    if (known == compared.constEnd()) {
        QWidget *window = widget->window();
        const QRect place(widget->mapTo(window, area.topLeft()), area.size());
        const QImage disabled = window->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
        // Enabled and disabled again without a signal: a page hears nothing.
        const bool blocked = widget->blockSignals(true);
        widget->setEnabled(true);
        const QImage enabled = window->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
        widget->setEnabled(false);
        widget->blockSignals(blocked);
        // A hundredth of the drawing (at least a few pixels) must change,
        // and its text must not keep its colour.
        const int least = qMax(6, disabled.width() * disabled.height() / 100);
        QRect text;
        for (const TextBox &box : textBoxesOf(widget))
            text |= box.box;
        text = text.translated(-area.topLeft()) & disabled.rect();
        known = compared.insert(key, differingPixels(disabled, enabled) < least
                                         || (text.width() > 2 && text.height() > 2
                                             && sameInk(disabled.copy(text), enabled.copy(text))));
    }
    if (known.value())
        walk.fault(widget, QStringLiteral("disabled control drawn as it is enabled"));
}

// ---- Content touching a card's edge ----

// The least distance from a card's outer edge to what it holds.
constexpr int kCardPadding = 8;

bool isCard(const QWidget *widget)
{
    return qobject_cast<const QFrame *>(widget)
           && (widget->property("card").toBool() || widget->objectName() == QLatin1String("card")
               || widget->property("bubble").toBool());
}

// The band of a card between its border (and the anti-aliasing beside it)
// and its padding, its rounded corners left out, read from the window as
// drawn: a pixel standing out from the card's ground is content too close
// to the edge. The widget drawing it is named.
void checkCardPadding(Walk &walk, QWidget *card)
{
    const QRect rect = card->rect();
    if (rect.width() < 4 * kCardPadding || rect.height() < 4 * kCardPadding)
        return;
    // Where the card shows (a scroll area's viewport may clip it).
    const QRect visible = card->visibleRegion().boundingRect();
    if (visible.isEmpty())
        return;
    // Read from the window as drawn, grabbed once per walk.
    QWidget *window = card->window();
    if (!walk.window) {
        walk.window = window;
        walk.drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    if (walk.window != window || walk.drawn.devicePixelRatio() != 1.0)
        return;
    const QPoint at = card->mapTo(window, QPoint(0, 0));
    if (!walk.drawn.rect().contains(QRect(at, rect.size())))
        return;
    const QImage drawn = walk.drawn.copy(QRect(at, rect.size()));
    constexpr int kBorder = 3;
    constexpr int kCorner = 20;
    const auto inBand = [&](int x, int y) {
        const int across = qMin(x, rect.width() - 1 - x);
        const int down = qMin(y, rect.height() - 1 - y);
        const int depth = qMin(across, down);
        return depth >= kBorder && depth < kCardPadding && (across >= kCorner || down >= kCorner);
    };
    // The card's ground: the most common colour of the band.
    QHash<QRgb, int> counts;
    for (int y = 0; y < rect.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
        for (int x = 0; x < rect.width(); ++x) {
            if (inBand(x, y))
                ++counts[line[x]];
        }
    }
    const QRgb ground = mostCounted(counts);
    QHash<const QWidget *, int> touching;
    for (int y = 0; y < rect.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
        for (int x = 0; x < rect.width(); ++x) {
            if (!inBand(x, y))
                continue;
            const QRgb pixel = line[x];
            const int distance = qAbs(qRed(pixel) - qRed(ground)) + qAbs(qGreen(pixel) - qGreen(ground))
                                 + qAbs(qBlue(pixel) - qBlue(ground));
            if (distance <= 60 || !visible.contains(QPoint(x, y)))
                continue;
            if (const QWidget *child = card->childAt(x, y))
                ++touching[child];
        }
    }
    for (auto it = touching.cbegin(); it != touching.cend(); ++it) {
        if (it.value() < 3)
            continue;
        const QWidget *child = it.key();
        const QRect place(child->mapTo(card, QPoint(0, 0)), child->size());
        const int gap = qMin(qMin(place.left(), rect.width() - 1 - place.right()),
                             qMin(place.top(), rect.height() - 1 - place.bottom()));
        walk.fault(child, QStringLiteral("draws within %1 px of the edge of card %2 (%3 px from it), "
                                         "closer than its %4 px padding")
                              .arg(kCardPadding)
                              .arg(widgetName(card))
                              .arg(qMax(0, gap))
                              .arg(kCardPadding));
    }
}

// ---- Content no scroll bar reaches ----

void checkUnreached(Walk &walk, const QAbstractScrollArea *area)
{
    if (area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff || qobject_cast<const QHeaderView *>(area))
        return;
    const QScrollBar *bar = area->verticalScrollBar();
    if (bar->maximum() > bar->minimum())
        walk.fault(area, QStringLiteral("hides %1 px of its content below its end, with no scroll bar to reach them")
                             .arg(bar->maximum() - bar->minimum()));
}

// ---- A rail past the window's height ----

// A shell's rail whose destinations run below the window's foot: the last
// ones lie behind a thin bar, out of sight.
void checkRailHeight(Walk &walk, const NavigationRail *rail)
{
    const QScrollBar *bar = rail->scrollArea()->verticalScrollBar();
    if (bar->maximum() > bar->minimum())
        walk.fault(rail, QStringLiteral("its %1 destinations run %2 px past the window's height")
                             .arg(rail->count())
                             .arg(bar->maximum() - bar->minimum()));
}

// ---- Lists squeezed into a fixed height ----

// Empty height worth a list's taking: more than a layout's margins and spacing.
constexpr int kRoomWorthTaking = 40;

// The longest run of `parent`'s height that none of its shown children
// covers: room one of them could take. Its layout's margins are no room (a
// page's foot kept clear of a floating button).
int emptyRun(const QWidget *parent)
{
    const QRect inside = parent->layout() ? parent->layout()->contentsRect() : parent->rect();
    QList<QPair<int, int>> spans;
    for (const QWidget *child : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !child->isWindow() && !child->geometry().isEmpty()
            && !qobject_cast<const QScrollBar *>(child) && !isOverlay(child))
            spans.append({child->geometry().top(), child->geometry().bottom() + 1});
    }
    std::sort(spans.begin(), spans.end());
    int longest = 0;
    int reached = inside.top();
    for (const auto &[top, bottom] : std::as_const(spans)) {
        longest = qMax(longest, top - reached);
        reached = qMax(reached, bottom);
    }
    return qMax(longest, inside.bottom() + 1 - reached);
}

// The rows of a view hidden below its foot, in pixels.
int hiddenRows(const QAbstractScrollArea *area)
{
    const QScrollBar *bar = area->verticalScrollBar();
    const int steps = bar->maximum() - bar->minimum();
    if (steps <= 0)
        return 0;
    if (auto *view = qobject_cast<const QAbstractItemView *>(area);
        view && view->verticalScrollMode() == QAbstractItemView::ScrollPerItem)
        return steps * qMax(1, view->sizeHintForRow(0));
    return steps;
}

// A scroll area or item view in a dialog or a card whose rows run past its
// foot while empty room lies around it (in its ancestors up to the card of
// its dialog, or its window) or its dialog could still grow: the list is held
// short (a fixed or largest height, or no stretch beside the empty room) and
// cuts rows it has the room to show. The outer scroll area of a dialog that
// could grow is told by the rule of taller dialogs.
void checkSqueezedList(Walk &walk, const QAbstractScrollArea *area)
{
    if ((!qobject_cast<const QScrollArea *>(area) && !qobject_cast<const QAbstractItemView *>(area))
        || qobject_cast<const QHeaderView *>(area))
        return;
    const int hidden = hiddenRows(area);
    if (hidden < 16)
        return;
    const auto [card, grow] = dialogGrowth(area->window());
    bool inCard = card != nullptr;
    bool inner = false;
    int empty = 0;
    for (const QWidget *w = area->parentWidget(); w; w = w->parentWidget()) {
        inCard = inCard || isCard(w);
        if (w != card && qobject_cast<const QAbstractScrollArea *>(w))
            inner = true;
        // A scroll area is filled by its viewport; what its content leaves
        // empty is read in the viewport.
        else if (const int run = emptyRun(w); run >= kRoomWorthTaking)
            empty += run;
        if (w == card || w->isWindow())
            break;
    }
    if (!inCard)
        return;
    const bool held = area->height() >= area->maximumHeight();
    if (card && !inner && !held && on(TallerDialog))
        return;
    const int room = empty + (card ? grow : 0);
    if (room < kRoomWorthTaking)
        return;
    walk.fault(area, QStringLiteral("shows %1 px of its rows and hides %2 px below its foot while %3 px of room "
                                    "lie empty around it")
                         .arg(area->viewport()->height())
                         .arg(hidden)
                         .arg(room));
}

// ---- The theme's scroll bars ----

// Whether the drawing holds the colour (within a trace).
bool holdsColour(const QImage &image, QColor colour, int least = 4)
{
    const QRgb wanted = colour.rgb();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (qAbs(qRed(p) - qRed(wanted)) + qAbs(qGreen(p) - qGreen(wanted)) + qAbs(qBlue(p) - qBlue(wanted)) <= 6
                && ++count >= least)
                return true;
        }
    }
    return false;
}

// A scroll bar that can scroll draws its handle in the theme's colour.
void checkScrollBar(Walk &walk, QScrollBar *bar)
{
    if (bar->maximum() <= bar->minimum() || bar->width() < 4 || bar->height() < 4)
        return;
    const QImage drawn = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!holdsColour(drawn, theme::scrollHandle))
        walk.fault(bar, QStringLiteral("scroll bar drawn in the style's stock look, not the theme's"));
}

// A widget of our own class that may paint text itself: Qt's classes and
// those the other rules read (labels, buttons, fields, views, tab bars,
// clamped text) are left to them.
bool paintsOwnText(const QWidget *widget)
{
    if (widget->metaObject()->className()[0] == 'Q')
        return false;
    return !qobject_cast<const QLabel *>(widget) && !qobject_cast<const QAbstractButton *>(widget)
           && !qobject_cast<const QAbstractScrollArea *>(widget) && !qobject_cast<const QComboBox *>(widget)
           && !qobject_cast<const QLineEdit *>(widget) && !qobject_cast<const QAbstractSpinBox *>(widget)
           && !qobject_cast<const QTabBar *>(widget) && !qobject_cast<const ClampedText *>(widget);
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

QStringList menuFaults(QMenu *menu, const QString &page)
{
    QStringList found;
    const QString prefix = page + QStringLiteral(" menu ") + widgetName(menu) + QStringLiteral(": ");
    menu->ensurePolished();
    menu->adjustSize();
    const QImage drawn = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (drawn.isNull())
        return found;
    const QRgb ground = mostCommon(drawn, drawn.rect());
    if (QColor(ground) != theme::surface)
        found.append(prefix + QStringLiteral("drawn on %1, not on the theme's surface %2")
                                  .arg(QColor(ground).name(), theme::surface.name()));
    QAction *first = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
            first = action;
            break;
        }
    }
    if (first) {
        QAction *active = menu->activeAction();
        menu->setActiveAction(first);
        const QImage lit = menu->grab(menu->actionGeometry(first)).toImage().convertToFormat(QImage::Format_RGB32);
        menu->setActiveAction(active);
        if (!holdsColour(lit, theme::menuHighlight, lit.width()))
            found.append(prefix + QStringLiteral("its highlighted entry is not drawn in the theme's %1")
                                      .arg(theme::menuHighlight.name()));
    }
    return found;
}

QStringList faults(QWidget *root, const QString &page, QSize size)
{
    // Content behind closed toggles is opened for the walk and closed after.
    QPointer<QWidget> guard(root);
    const QStringList opened = on(Toggles) ? openToggles(root) : QStringList();
    if (!guard)
        return {};
    QStringList found = walkOnce(root, page, size);
    if (guard && !opened.isEmpty())
        closeToggles(root, opened);
    return found;
}

namespace {

QStringList walkOnce(QWidget *root, const QString &page, QSize size)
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
    if (on(TallerDialog))
        checkTallerDialog(walk, root);
    if (on(Overlap))
        checkOverlays(walk, root);
    QList<QPointer<QWidget>> widgets;
    widgets.append(root);
    for (QWidget *w : root->findChildren<QWidget *>())
        widgets.append(w);
    for (const QPointer<QWidget> &w : std::as_const(widgets)) {
        // Qt's own parts are left alone, but for a tab widget's bar of tabs.
        if (!w || !w->isVisible()
            || (w->objectName().startsWith(QLatin1String("qt_")) && !qobject_cast<QTabBar *>(w.data())))
            continue;
        if (w != root && on(Reading))
            checkPlace(walk, w);
        if (on(Overlap))
            checkOverlaps(walk, w);
        if (on(GluedText))
            checkGluedTexts(walk, w);
        if (auto *label = qobject_cast<QLabel *>(w.data())) {
            checkLabel(walk, label);
            if (on(GluedText))
                checkRichBreaks(walk, label);
        } else if (auto *clamped = qobject_cast<ClampedText *>(w.data()))
            checkClamped(walk, clamped);
        else if (auto *box = qobject_cast<QComboBox *>(w.data()); box && (on(CutText) || on(Fields)))
            checkComboBox(walk, box);
        else if (auto *edit = qobject_cast<QLineEdit *>(w.data()); edit && (on(CutText) || on(Fields)))
            checkLineEdit(walk, edit);
        else if (auto *bar = qobject_cast<QTabBar *>(w.data()); bar && on(CutText))
            checkTabBar(walk, bar);
        else if (auto *empty = qobject_cast<EmptyState *>(w.data()); empty && on(EmptyOverRows))
            walk.fault(empty, QStringLiteral("shows its empty state \"%1\" over a store whose lists "
                                             "all have rows")
                                  .arg(empty->titleLabel()->text()));
        if (auto *header = qobject_cast<QHeaderView *>(w.data()); header && on(Cells))
            checkHeader(walk, header);
        else if (auto *view = qobject_cast<QAbstractItemView *>(w.data())) {
            if (on(CutText))
                checkItemView(walk, view);
            if (on(Cells))
                checkCellsDrawn(walk, view);
        }
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w.data()); area && on(Sideways))
            checkSideways(walk, area, size);
        if (on(EmptyTitle))
            checkEmptyTitle(walk, w);
        if (auto *table = qobject_cast<QTableView *>(w.data()); table) {
            tables::Found found;
            if (on(TableEdge)) {
                checkTableEdge(walk, table, size);
                found += tables::actionFaults(table, size);
            }
            if (on(TableDrawn))
                found += tables::drawnFaults(table);
            if (on(TableShare))
                found += tables::shareFaults(table);
            for (const auto &[where, what] : std::as_const(found))
                walk.fault(where, what);
        }
        if (on(PaintedText) && paintsOwnText(w)) {
            for (const auto &[where, what] : tables::paintedFaults(w))
                walk.fault(where, what);
        }
        if (on(BlankGlyph))
            checkGlyph(walk, w);
        if (on(DisabledLook))
            checkDisabledLook(walk, w);
        if (on(CardPadding) && isCard(w))
            checkCardPadding(walk, w);
        if (auto *bar = qobject_cast<QScrollBar *>(w.data()); bar && on(StockLook))
            checkScrollBar(walk, bar);
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w.data()); area && on(Unreached))
            checkUnreached(walk, area);
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w.data()); area && on(SqueezedList))
            checkSqueezedList(walk, area);
        if (auto *rail = qobject_cast<NavigationRail *>(w.data()); rail && on(RailHeight))
            checkRailHeight(walk, rail);
        if (on(Contrast) || on(StateLooks)) {
            const QList<TextBox> boxes = textBoxesOf(w);
            if (!boxes.isEmpty()) {
                if (!walk.window) {
                    walk.window = w->window();
                    walk.drawn = walk.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
                }
                if (on(Contrast))
                    checkContrast(walk, w, boxes);
                if (on(StateLooks))
                    checkLooks(walk, w, boxes);
            }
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

} // namespace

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

bool settleWithin(QWidget *root, int limitMs)
{
    return settle(root, limitMs);
}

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
