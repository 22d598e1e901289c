/*
 * Paints a table's viewport, its header or a plain widget into a paint device that stores draw
 * calls, then judges the layout from the stored rectangles. Painting goes through record(), which
 * returns a flat list of Drawn items; these are sorted into cells, header sections or baselines,
 * and what breaks a rule becomes a sentence in a Found list beside the widget it concerns. The two
 * checks that read cells share overScreenfuls() and readCells(), which carry the widest contents
 * and the count of reports from one scroll position to the next. The check on action columns
 * paints nothing and relies on the header's section positions alone.
 */
#include "geometry_tables.h"

#include "widgets/list_table.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QHelpEvent>
#include <QHash>
#include <QHeaderView>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QScrollBar>
#include <QTableView>
#include <QToolTip>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <tuple>

namespace geometryCheck::tables {

namespace {

// The single character U+2026. Three separate dots do not match it, and offers() relies on it
// being one character long.
constexpr QChar kEllipsis(0x2026);

// One thing the painter was asked to draw, in the device's coordinates.
struct Drawn
{
    // Shape covers fills, frames and lines. Those say nothing about a cell's content, so
    // readCells() drops them and measures only Text and Picture.
    enum class Kind { Text, Picture, Shape };
    Kind kind = Kind::Shape;
    QRectF rect;
    qreal baseline = 0; // texts
    QString text;       // texts
};

// Keeps what is drawn instead of drawing it.
class RecordingEngine : public QPaintEngine
{
public:
    // Claiming all features makes QPainter pass its calls on instead of emulating them. Transforms
    // are then left to the engine, which is why each rectangle must be mapped here before it is
    // stored.
    RecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {}

    QList<Drawn> drawn;

    // QPainter counts as active only if this succeeds; returning false would leave the recording
    // empty.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState &state) override
    {
        // Only the transform is kept. Clip changes are ignored, so a text reaching past its cell
        // is stored at its full extent, and that is what makes a cut measurable.
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }

    void drawPixmap(const QRectF &r, const QPixmap &, const QRectF &) override { add(Drawn::Kind::Picture, r); }
    void drawImage(const QRectF &r, const QImage &, const QRectF &, Qt::ImageConversionFlags) override
    {
        add(Drawn::Kind::Picture, r);
    }
    // Stored as Shape, unlike the other pixmap calls, so a tiled fill does not count towards a
    // cell's content.
    void drawTiledPixmap(const QRectF &r, const QPixmap &, const QPointF &) override { add(Drawn::Kind::Shape, r); }
    void drawPath(const QPainterPath &path) override { add(Drawn::Kind::Shape, path.boundingRect()); }
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode) override
    {
        add(Drawn::Kind::Shape, QPolygonF(QList<QPointF>(points, points + count)).boundingRect());
    }
    void drawPolygon(const QPoint *points, int count, PolygonDrawMode) override
    {
        QPolygonF polygon;
        for (int i = 0; i < count; ++i)
            polygon.append(points[i]);
        add(Drawn::Kind::Shape, polygon.boundingRect());
    }
    void drawRects(const QRectF *rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            add(Drawn::Kind::Shape, rects[i]);
    }
    void drawRects(const QRect *rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            add(Drawn::Kind::Shape, QRectF(rects[i]));
    }
    void drawLines(const QLineF *lines, int count) override
    {
        // A line drawn right to left or upwards gives a negative width or height. Normalizing
        // turns one from x 30 to x 10 into a rectangle at 10..30.
        for (int i = 0; i < count; ++i)
            add(Drawn::Kind::Shape, QRectF(lines[i].p1(), lines[i].p2()).normalized());
    }
    void drawLines(const QLine *lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            add(Drawn::Kind::Shape, QRectF(QPointF(lines[i].p1()), QPointF(lines[i].p2())).normalized());
    }
    void drawEllipse(const QRectF &r) override { add(Drawn::Kind::Shape, r); }
    void drawPoints(const QPointF *, int) override {}
    void drawTextItem(const QPointF &p, const QTextItem &item) override
    {
        // The point given is the left end of the baseline, so the top lies one ascent above it.
        // With p at (10, 20), width 50, ascent 12 and descent 4, the box is 50 by 16 at (10, 8),
        // before the transform.
        const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        Drawn text;
        text.kind = Drawn::Kind::Text;
        text.rect = m_transform.mapRect(box);
        // The baseline goes through the same transform as the box, so texts painted under
        // different translations can still be compared by line.
        text.baseline = m_transform.map(p).y();
        text.text = item.text();
        drawn.append(text);
    }

private:
    void add(Drawn::Kind kind, const QRectF &rect)
    {
        Drawn shape;
        shape.kind = kind;
        shape.rect = m_transform.mapRect(rect);
        drawn.append(shape);
    }

    // The transform last announced by the painter, identity until then. It applies to every item
    // stored after it.
    QTransform m_transform;
};

// A device the size of a widget, with its resolution, that records.
class RecordingDevice : public QPaintDevice
{
public:
    // Copies the size and resolution once. The same resolution matters because fonts sized in
    // points would otherwise come out wider or narrower than on screen.
    explicit RecordingDevice(const QWidget *like)
        : m_size(like->size())
        , m_dpiX(like->logicalDpiX())
        , m_dpiY(like->logicalDpiY())
    {}

    // Hands out the same engine each time, so the whole rendering gathers in one list. The method
    // is const in QPaintDevice, hence the mutable member.
    QPaintEngine *paintEngine() const override { return &m_engine; }
    const QList<Drawn> &drawn() const { return m_engine.drawn; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // Pixels to millimetres in whole numbers, at 25.4 mm to the inch: 960 px at 96 dpi
            // gives 960 * 254 / 960 = 254 mm.
            return m_size.width() * 254 / (10 * m_dpiX);
        case PdmHeightMM:
            return m_size.height() * 254 / (10 * m_dpiY);
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return m_dpiX;
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return m_dpiY;
        case PdmDevicePixelRatio:
            // A ratio of 1 keeps recorded coordinates equal to the widget's logical pixels, so
            // they can be compared with visualRect() and section positions directly.
            return 1;
        case PdmDevicePixelRatioScaled:
            // The same ratio of 1 in Qt's fixed-point form; the two answers have to agree.
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
    int m_dpiX;
    int m_dpiY;
    mutable RecordingEngine m_engine;
};

QList<Drawn> record(QWidget *widget, QWidget::RenderFlags flags = QWidget::DrawChildren)
{
    // A new device for each call, so recordings never mix. The empty region asks for the whole
    // widget, and the list is returned by value because the device ends with this function.
    RecordingDevice device(widget);
    widget->render(&device, QPoint(), QRegion(), flags);
    return device.drawn();
}

// The texts drawn on one line of one place, joined left to right.
struct Line
{
    QString text;
    QRectF rect;
};

template<typename Key>
std::map<Key, Line> joinLines(const QList<std::pair<Key, Drawn>> &texts)
{
    // Grouping by key first lets runs of one line arrive in any order. The parts "Total" at 10..40
    // and an ellipsis at 40..48 under one key become a single line at 10..48.
    std::map<Key, QList<Drawn>> parts;
    for (const auto &[key, text] : texts)
        parts[key].append(text);
    std::map<Key, Line> lines;
    for (auto &[key, list] : parts) {
        // Paint order need not be reading order, and the checks for a trailing ellipsis need the
        // rightmost run last.
        std::sort(list.begin(), list.end(), [](const Drawn &a, const Drawn &b) { return a.rect.left() < b.rect.left(); });
        Line line;
        for (const Drawn &part : list) {
            line.text += part.text;
            line.rect = line.rect.isNull() ? part.rect : line.rect.united(part.rect);
        }
        lines[key] = line;
    }
    return lines;
}

// A text ending in an ellipsis offers what it cut when `offer` holds it.
bool offers(const QString &shown, const QString &offer)
{
    // Trimming comes first so that the chop removes the ellipsis and not a space after it. Callers
    // must already have checked that the text ends in an ellipsis, since the last character goes
    // whatever it is.
    QString start = shown.trimmed();
    start.chop(1);
    // Collapses line breaks and repeated spaces, as is done to the offer below, so a wrapped or
    // spaced text still matches. It also drops a space left before the ellipsis.
    start = start.simplified();
    // The remainder may stand anywhere in the offer, with matching case. A blank offer is refused
    // first, because a lone ellipsis leaves an empty string, which any text contains.
    return !offer.trimmed().isEmpty() && offer.simplified().contains(start);
}

QString header(const QTableView *view, int column)
{
    return view->model()->headerData(column, Qt::Horizontal).toString();
}

bool past(const QRectF &drawn, const QRect &place, int across, int down)
{
    // QRect::right() is the last pixel inside, one less than the true edge that QRectF reports,
    // hence the + 1. A place at 100 with width 50 has right() 149; with `across` 1, a drawing may
    // reach 151 before it counts as past.
    return drawn.left() < place.left() - across || drawn.right() > place.right() + 1 + across
           || drawn.top() < place.top() - down || drawn.bottom() > place.bottom() + 1 + down;
}

// What one screenful of rows draws, read cell by cell; `widest` keeps the
// widest content of each column.
void readCells(QTableView *view, Found &found, QHash<int, int> &widest, int &reported)
{
    const QList<Drawn> drawn = record(view->viewport());
    using Key = std::tuple<int, int, int>;
    QList<std::pair<Key, Drawn>> texts;
    // For each cell, the union of all its texts and pictures, over all its lines. It gives the
    // content width at the end.
    QHash<QPair<int, int>, QRectF> extent;
    for (const Drawn &item : drawn) {
        if (item.kind == Drawn::Kind::Shape || item.rect.isEmpty())
            continue;
        // A text belongs to the cell it starts in (one spilling past its cell
        // may lie mostly over the next), else to the one under its middle.
        const QPoint start(qRound(item.rect.left() + std::min<qreal>(2, item.rect.width() / 2)),
                           qRound(item.rect.center().y()));
        QModelIndex index = view->indexAt(start);
        if (!index.isValid())
            index = view->indexAt(item.rect.center().toPoint());
        if (!index.isValid())
            continue;
        const QRect place = view->visualRect(index);
        const QPair<int, int> cell(index.row(), index.column());
        // A cell not met yet yields a null rectangle, so its first item is taken as it is and
        // later ones widen it.
        extent[cell] = extent.value(cell).isNull() ? item.rect : extent.value(cell).united(item.rect);
        // The rounded baseline in the key keeps the lines of a wrapped text apart, while runs of
        // one line that differ by a fraction of a pixel still join.
        if (item.kind == Drawn::Kind::Text)
            texts.append({Key(index.row(), index.column(), qRound(item.baseline)), item});
        // The caller owns `reported`, so the limit of three holds for the whole table and not for
        // each screenful. A caller that starts it at 3 gets only the widths. Slack is 1 px
        // sideways and 3 px up or down, as a text's box spans the font's full ascent and descent.
        if (reported < 3 && past(item.rect, place, 1, 3)) {
            const QString what = item.kind == Drawn::Kind::Text ? QStringLiteral("text \"%1\"").arg(item.text.left(40))
                                                                 : QStringLiteral("a picture");
            found.append({view, QStringLiteral("cell %1,%2 draws %3 at %4..%5 px, cut by its cell at %6..%7 px")
                                    .arg(index.row())
                                    .arg(index.column())
                                    .arg(what)
                                    .arg(qRound(item.rect.left()))
                                    .arg(qRound(item.rect.right()))
                                    .arg(place.left())
                                    .arg(place.right() + 1)});
            ++reported;
        }
    }
    // The ellipsis is sought on joined lines, since it may have been drawn as a run separate from
    // the words it follows.
    for (const auto &[key, line] : joinLines(texts)) {
        const auto [row, column, baseline] = key;
        Q_UNUSED(baseline);
        if (reported >= 3 || !line.text.trimmed().endsWith(kEllipsis))
            continue;
        const QModelIndex index = view->model()->index(row, column);
        if (offers(line.text, index.data(Qt::ToolTipRole).toString()))
            continue;
        found.append({view, QStringLiteral("cell %1,%2 draws \"%3\" cut with an ellipsis but does not offer its whole "
                                           "text on hover")
                                .arg(row)
                                .arg(column)
                                .arg(line.text.left(60))});
        ++reported;
    }
    // What each cell holds, with the paddings a cell keeps on both sides.
    for (auto it = extent.cbegin(); it != extent.cend(); ++it)
        widest[it.key().second] = std::max(widest.value(it.key().second), qRound(it.value().width()) + 16);
}

// The columns of actions: those the kit marks, else those titled ACCIONES.
QList<int> actionColumns(const QTableView *view)
{
    QList<int> columns;
    const QList<listTable::Column> kit = listTable::columnsOf(view);
    // A position in the kit's list is taken as the column's index in the view.
    for (int c = 0; c < kit.size(); ++c)
        if (kit.at(c).role == listTable::Role::Actions)
            columns.append(c);
    // Marked columns win, and titles are then not consulted. Without a model there are no titles
    // to read, so the list stays empty.
    if (!columns.isEmpty() || !view->model())
        return columns;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        if (header(view, c).trimmed() == QLatin1String("ACCIONES"))
            columns.append(c);
    return columns;
}

// Every screenful of rows, from the top, then the view put back where it was.
template<typename Read>
void overScreenfuls(QTableView *view, Read read)
{
    QScrollBar *bar = view->verticalScrollBar();
    const int before = bar->value();
    // At least 1, so the walk still advances when the page step is 0.
    const int step = std::max(1, bar->pageStep());
    bar->setValue(bar->minimum());
    // Reads at most 20 screenfuls, which also bounds the time spent on a long table.
    for (int page = 0; page < 20; ++page) {
        read();
        // Tested after reading, so a table that does not scroll is read once and the last position
        // is not skipped. With a maximum of 25 and a step of 10 the stops are 0, 10, 20 and 25.
        if (bar->value() >= bar->maximum())
            break;
        bar->setValue(std::min(bar->maximum(), bar->value() + step));
    }
    bar->setValue(before);
}

} // namespace

Found drawnFaults(QTableView *view)
{
    Found found;
    if (!view->model())
        return found;
    // The header's sections as drawn.
    QHeaderView *top = view->horizontalHeader();
    // isVisible() also needs the ancestors to be shown; a header that is not on screen is passed
    // over and the cells are still read.
    if (top->isVisible()) {
        using Key = std::pair<int, int>;
        QList<std::pair<Key, Drawn>> texts;
        for (const Drawn &item : record(top->viewport())) {
            if (item.kind != Drawn::Kind::Text)
                continue;
            // The middle is tried first and the start second, the reverse of the order used for
            // cells. The index is the logical one, so it still names the right model column after
            // sections are moved.
            int logical = top->logicalIndexAt(item.rect.center().toPoint());
            if (logical < 0)
                logical = top->logicalIndexAt(QPoint(qRound(item.rect.left()) + 2, qRound(item.rect.center().y())));
            if (logical >= 0)
                texts.append({Key(logical, qRound(item.baseline)), item});
        }
        for (const auto &[key, line] : joinLines(texts)) {
            const int logical = key.first;
            // In viewport coordinates, like the recorded texts, so horizontal scrolling shifts
            // both alike.
            const QRect section(top->sectionViewportPosition(logical), 0, top->sectionSize(logical), top->height());
            const QString title = header(view, logical);
            // A title that runs past its section is reported for that alone; the ellipsis is
            // looked at only if the line fits. Header reports do not use up the cells' limit of
            // three.
            if (past(line.rect, section, 1, 3))
                found.append({top, QStringLiteral("header section \"%1\" draws \"%2\" at %3..%4 px, cut by its "
                                                  "section at %5..%6 px")
                                       .arg(title.left(40), line.text.left(40))
                                       .arg(qRound(line.rect.left()))
                                       .arg(qRound(line.rect.right()))
                                       .arg(section.left())
                                       .arg(section.right() + 1)});
            else if (line.text.trimmed().endsWith(kEllipsis)
                     && !offers(line.text,
                                view->model()->headerData(logical, Qt::Horizontal, Qt::ToolTipRole).toString()))
                found.append({top, QStringLiteral("header section \"%1\" draws \"%2\" cut with an ellipsis but does "
                                                  "not offer its whole title on hover")
                                       .arg(title.left(40), line.text.left(40))});
        }
    }
    QHash<int, int> widest;
    // Lives outside the walk so that the count carries over from one screenful to the next.
    int reported = 0;
    overScreenfuls(view, [&] { readCells(view, found, widest, reported); });
    return found;
}

Found shareFaults(QTableView *view)
{
    Found found;
    const QAbstractItemModel *model = view->model();
    QHeaderView *top = view->horizontalHeader();
    // With no rows there is no content to weigh the widths against, and a hidden header gives no
    // sections to measure.
    if (!model || model->rowCount() == 0 || top->isHidden())
        return found;
    const int room = view->viewport()->width();
    const int used = top->length();
    // The gap must exceed a tenth of the width, and at least 48 px. In 1000 px, columns filling
    // 880 leave 120, over the 100 allowed; in 300 px the limit is 48.
    if (room - used > std::max(48, room / 10))
        found.append({view, QStringLiteral("columns fill %1 px of its %2 px: %3 px left unused")
                                .arg(used)
                                .arg(room)
                                .arg(room - used)});
    // What each column holds: its widest cell as drawn, and its title.
    QHash<int, int> widest;
    // Only satisfies the parameter of readCells(); it stays empty because `reported` starts at the
    // limit.
    Found ignored;
    int reported = 3; // cut cells are the other rule's
    overScreenfuls(view, [&] { readCells(view, ignored, widest, reported); });
    for (const Drawn &item : record(top->viewport())) {
        if (item.kind != Drawn::Kind::Text)
            continue;
        const int logical = top->logicalIndexAt(item.rect.center().toPoint());
        if (logical >= 0)
            widest[logical] = std::max(widest.value(logical), qRound(item.rect.width()) + 16);
    }
    // The free text takes the rest: the kit's name, else the column holding most.
    int freeText = -1;
    const QList<listTable::Column> kit = listTable::columnsOf(view);
    // The first visible column with the Name role is taken, and the loop stops there.
    for (int c = 0; c < kit.size() && freeText < 0; ++c)
        if (kit.at(c).role == listTable::Role::Name && !view->isColumnHidden(c))
            freeText = c;
    // Runs only when the kit describes no columns. The strict comparison keeps the earlier column
    // on a tie: contents of 80, 210 and 210 px choose column 1. A kit table with no visible Name
    // column leaves -1, so no column is exempt below.
    for (int c = 0; c < model->columnCount() && kit.isEmpty(); ++c)
        if (!view->isColumnHidden(c) && (freeText < 0 || widest.value(c) > widest.value(freeText)))
            freeText = c;
    for (int c = 0; c < model->columnCount(); ++c) {
        // A column partly scrolled out of view is not all drawn.
        const int left = top->sectionViewportPosition(c);
        if (c == freeText || view->isColumnHidden(c) || left < 0 || left + top->sectionSize(c) > room)
            continue;
        const int holds = widest.value(c);
        const int width = view->columnWidth(c);
        // The spare width must exceed both 120 px and the content itself. A 300 px column holding
        // 100 is reported, as 200 is over 120; one holding 160 is not, as 140 is under 160. A
        // column that draws nothing is reported once wider than 120 px.
        if (width - holds > std::max(120, holds))
            found.append({view, QStringLiteral("column \"%1\" is %2 px wide for what it draws in %3 px")
                                    .arg(header(view, c).left(40))
                                    .arg(width)
                                    .arg(holds)});
    }
    return found;
}

namespace {

// What a widget offers on hover at `at`: the tooltip its help event (or an
// ancestor's) shows, else nothing.
QString offeredAt(QWidget *widget, QPoint at)
{
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    // Delivered at once, so the answer can be read on the next line. Qt passes an ignored tooltip
    // event up to the parents, which is how an ancestor's tip is found.
    QApplication::sendEvent(widget, &help);
    if (!help.isAccepted())
        return {};
    QString offer = QToolTip::isVisible() ? QToolTip::text() : QString();
    if (offer.isEmpty())
        offer = widget->toolTip();
    // Qt hides its tip a moment later; the walk must not meet it meanwhile
    // (it is a child of the widget hovered).
    QToolTip::hideText();
    // The label is found by its object name among the top-level widgets. A tip still showing would
    // also be read by the next call as that widget's own offer.
    for (QWidget *tip : QApplication::topLevelWidgets()) {
        if (tip->objectName() == QLatin1String("qtooltip_label"))
            tip->hide();
    }
    return offer;
}

} // namespace

Found paintedFaults(QWidget *widget)
{
    Found found;
    // Texts by baseline, each baseline's runs left to right.
    std::map<int, QList<Drawn>> rows;
    // Empty flags leave the children out, so what they paint is not charged to this widget.
    for (const Drawn &item : record(widget, {})) {
        // Blank runs are dropped, as spaces lying over a neighbour would otherwise count as an
        // overlap.
        if (item.kind == Drawn::Kind::Text && !item.rect.isEmpty() && !item.text.trimmed().isEmpty())
            rows[qRound(item.baseline)].append(item);
    }
    if (rows.empty())
        return found;
    const QRect edge = widget->rect();
    const int most = 3;
    for (auto &[baseline, runs] : rows) {
        Q_UNUSED(baseline);
        std::sort(runs.begin(), runs.end(), [](const Drawn &a, const Drawn &b) { return a.rect.left() < b.rect.left(); });
        // Runs that touch end to start form one line (a font's fallback for
        // the ellipsis is a run of its own); one starting before the last
        // ends lies over it, and is read as a line of its own.
        QList<Line> lines;
        for (int i = 0; i < runs.size(); ++i) {
            const Drawn &run = runs.at(i);
            // With a line at 10..60, a run starting at 55 is reported as an overlap, since 55 is
            // under 59. One starting at 75 is simply apart from it and begins a new line without a
            // report.
            if (i > 0 && found.size() < most && run.rect.left() < lines.last().rect.right() - 1)
                found.append({widget, QStringLiteral("draws \"%1\" over \"%2\" on one line at %3..%4 px")
                                          .arg(run.text.left(40), lines.last().text.left(40))
                                          .arg(qRound(run.rect.left()))
                                          .arg(qRound(lines.last().rect.right()))});
            // A gap or overlap of up to 1 px counts as touching: 10..50 followed by 50.5..60 gives
            // one line at 10..60. The first run always takes the other branch, so lines.last()
            // exists from the second run on.
            if (i > 0 && std::abs(run.rect.left() - lines.last().rect.right()) <= 1) {
                lines.last().text += run.text;
                lines.last().rect = lines.last().rect.united(run.rect);
            } else {
                lines.append({run.text, run.rect});
            }
        }
        for (const Line &line : std::as_const(lines)) {
            // Overlaps and cut lines share one limit of three for the widget.
            if (found.size() >= most)
                break;
            // The hover is tried only for a line that fits and ends in an ellipsis, at the line's
            // middle, so other lines cause no tooltip events.
            if (past(line.rect, edge, 1, 3))
                found.append({widget, QStringLiteral("draws \"%1\" at %2..%3 px, cut by its edge at 0..%4 px")
                                          .arg(line.text.left(40))
                                          .arg(qRound(line.rect.left()))
                                          .arg(qRound(line.rect.right()))
                                          .arg(edge.width())});
            else if (line.text.trimmed().endsWith(kEllipsis)
                     && !offers(line.text, offeredAt(widget, line.rect.center().toPoint())))
                found.append({widget, QStringLiteral("draws \"%1\" cut with an ellipsis but does not offer its "
                                                     "whole text on hover")
                                          .arg(line.text.left(60))});
        }
    }
    return found;
}

Found actionFaults(const QTableView *view, QSize window)
{
    Found found;
    // A window exactly at the compact width is still exempt; the check starts one pixel above it.
    if (window.width() <= listTable::kCompactWidth || !view->model())
        return found;
    const QHeaderView *top = view->horizontalHeader();
    const int room = view->viewport()->width();
    for (int c : actionColumns(view)) {
        if (view->isColumnHidden(c))
            continue;
        // Negative when the view is scrolled sideways past the section's start, which counts as
        // out of view.
        const int left = top->sectionViewportPosition(c);
        const int right = left + top->sectionSize(c);
        // The right side has 1 px of slack and the left has none. In 800 px of room, a section
        // ending at 801 passes and one ending at 802 is reported.
        if (left < 0 || right > room + 1)
            found.append({view, QStringLiteral("the row's actions (\"%1\") lie at %2..%3 px, outside the %4 px in view")
                                    .arg(header(view, c))
                                    .arg(left)
                                    .arg(right)
                                    .arg(room)});
    }
    return found;
}

} // namespace geometryCheck::tables
