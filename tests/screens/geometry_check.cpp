#include "geometry_check.h"

#include "widgets/clamped_text.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QHash>
#include <QScrollBar>
#include <QTabWidget>

namespace geometryCheck {

namespace {

struct Walk
{
    QString prefix;
    QStringList found;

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

void checkLabel(Walk &walk, const QLabel *label)
{
    if (label->textFormat() == Qt::AutoText)
        walk.fault(label, QStringLiteral("label leaves Qt to guess rich text (AutoText); set "
                                         "Qt::PlainText, or Qt::RichText for markup of its own"));
    if (label->text().isEmpty() || label->width() <= 0)
        return;
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        if (label->height() + 1 < needed)
            walk.fault(label, QStringLiteral("wrapped text is %1 px tall, needs %2 px at %3 px wide")
                                  .arg(label->height())
                                  .arg(needed)
                                  .arg(label->width()));
        return;
    }
    // One unwrapped line narrower than its text, cut without an ellipsis.
    if (label->pixmap().isNull() && label->textFormat() != Qt::RichText) {
        int textWidth = 0;
        for (const QString &line : label->text().split(QLatin1Char('\n')))
            textWidth = qMax(textWidth, label->fontMetrics().horizontalAdvance(line));
        const int available = label->contentsRect().width() - 2 * qMax(0, label->margin())
                              - (label->indent() > 0 ? label->indent() : 0);
        if (available + 2 < textWidth)
            walk.fault(label, QStringLiteral("text cut without an ellipsis: %1 px shown of %2 px")
                                  .arg(available)
                                  .arg(textWidth));
    }
}

// A check box or radio button draws its text on one line, cut at its edge.
void checkChoice(Walk &walk, const QAbstractButton *button)
{
    if (button->text().isEmpty() || button->width() <= 0)
        return;
    const int needed = button->sizeHint().width();
    if (button->width() + 2 < needed)
        walk.fault(button, QStringLiteral("text cut without an ellipsis: %1 px wide, its text needs %2 px")
                               .arg(button->width())
                               .arg(needed));
}

void checkClamped(Walk &walk, const ClampedText *clamped)
{
    const int needed = clamped->heightForWidth(clamped->width());
    if (clamped->height() + 1 < needed)
        walk.fault(clamped, QStringLiteral("clamped text is %1 px tall, its lines need %2 px")
                                .arg(clamped->height())
                                .arg(needed));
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

// Runs the event loop for at least 30 ms and until the shown tab keeps the
// same widgets in the same places two rounds in a row: lists it builds in
// batches once shown have made their first batches (at most 2 s).
void settleTab(const QPointer<QTabWidget> &tabs)
{
    const auto places = [&tabs] {
        QList<QRect> found;
        if (QWidget *page = tabs ? tabs->currentWidget() : nullptr) {
            for (const QWidget *w : page->findChildren<QWidget *>())
                found.append(w->isVisible() ? w->geometry() : QRect());
        }
        return found;
    };
    QElapsedTimer timer;
    timer.start();
    QList<QRect> last;
    int stillRounds = 0;
    while (tabs && (stillRounds < 2 || timer.elapsed() < 30) && timer.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QList<QRect> now = places();
        stillRounds = now == last ? stillRounds + 1 : 0;
        last = now;
    }
}

} // namespace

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
    // scroll to its end would; if it builds more, items were held back.
    for (QAbstractScrollArea *area : root->findChildren<QAbstractScrollArea *>()) {
        if (!area->isVisible())
            continue;
        QScrollBar *bar = area->verticalScrollBar();
        if (bar->maximum() > 0)
            continue;
        QPointer<QAbstractScrollArea> guard(area);
        const int before = descendantCount(area->viewport());
        emit bar->valueChanged(bar->value());
        QCoreApplication::processEvents();
        if (guard && descendantCount(guard->viewport()) > before)
            walk.fault(guard, QStringLiteral("list built in batches left its viewport unfilled while "
                                             "items were pending"));
    }

    QList<QPointer<QWidget>> widgets;
    for (QWidget *w : root->findChildren<QWidget *>())
        widgets.append(w);
    for (const QPointer<QWidget> &w : std::as_const(widgets)) {
        if (!w || !w->isVisible() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        checkPlace(walk, w);
        if (auto *label = qobject_cast<QLabel *>(w.data()))
            checkLabel(walk, label);
        else if (auto *clamped = qobject_cast<ClampedText *>(w.data()))
            checkClamped(walk, clamped);
        if (qobject_cast<QCheckBox *>(w.data()) || qobject_cast<QRadioButton *>(w.data()))
            checkChoice(walk, static_cast<QAbstractButton *>(w.data()));
        if (auto *button = qobject_cast<QAbstractButton *>(w.data())) {
            const QString variant = button->property("variant").toString();
            if (!variant.isEmpty() && !hasVariantRule(button, variant))
                walk.fault(button, QStringLiteral("button variant \"%1\" has no style rule").arg(variant));
            if (button->isCheckable() && button->width() > 0 && looksTheSame(button))
                walk.fault(button, QStringLiteral("checkable control looks the same checked and unchecked"));
        }
    }
    return walk.found;
}

QStringList faultsOverTabs(QWidget *root, const QString &page, QSize size)
{
    QStringList found = faults(root, page, size);
    for (QTabWidget *tabs : root->findChildren<QTabWidget *>()) {
        QPointer<QTabWidget> guard(tabs);
        if (!tabs->isVisible() || tabs->count() < 2)
            continue;
        const int shown = tabs->currentIndex();
        for (int i = 0; i < tabs->count() && guard; ++i) {
            if (i == shown || !tabs->isTabEnabled(i))
                continue;
            tabs->setCurrentIndex(i);
            settleTab(guard);
            if (!guard)
                break;
            const QString tabPage = page + QLatin1Char('[') + tabs->tabText(i) + QLatin1Char(']');
            for (const QString &line : faults(guard->widget(i), tabPage, size)) {
                if (!found.contains(line))
                    found.append(line);
            }
        }
        if (guard)
            guard->setCurrentIndex(shown);
    }
    return found;
}

} // namespace geometryCheck
