#include "screens/programming/programme_orders_table.h"
#include "models/display_format.h"

#include "screens/organization/flow_layout.h"
#include "screens/programming/programme_groups.h"
#include "widgets/icons.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

// --- WidthSwitch --------------------------------------------------------------------

WidthSwitch::WidthSwitch(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void WidthSwitch::setForms(std::function<int(int)> modeFor, std::function<QWidget *(int)> build,
                           int initialWidth)
{
    m_modeFor = std::move(modeFor);
    m_build = std::move(build);
    showMode(m_modeFor(initialWidth));
}

void WidthSwitch::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_modeFor && event->size().width() > 0) {
        const int mode = m_modeFor(event->size().width());
        if (mode != m_mode)
            showMode(mode);
    }
}

void WidthSwitch::showMode(int mode)
{
    m_mode = mode;
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = m_build(mode);
    layout()->addWidget(m_content);
}

// --- ProgrammeBox -------------------------------------------------------------------

ProgrammeBox::ProgrammeBox(const QColor &fill, const QColor &border, int radius, QWidget *parent)
    : QFrame(parent)
    , m_fill(fill)
    , m_border(border)
    , m_radius(radius)
{
}

void ProgrammeBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_border.isValid() ? QPen(m_border, 1) : QPen(Qt::NoPen));
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

void setLabelLook(QLabel *label, const QColor &colour, QFont::Weight weight, qreal pointSize)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    QFont font = label->font();
    font.setWeight(weight);
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    label->setFont(font);
}

// --- ProgramTableCell ---------------------------------------------------------------

ProgramTableCell::ProgramTableCell(const QString &text, int maxLines, const QColor &ground,
                                   QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_maxLines(maxLines)
    , m_ground(ground)
{
    setObjectName(QStringLiteral("programTableCell"));
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setContentsMargins(6, 5, 6, 5);
    // A cell cut to its lines still offers its whole text.
    if (maxLines > 0)
        setToolTip(text);
}

QStringList ProgramTableCell::linesFor(int width) const
{
    const auto known = m_lines.constFind(width);
    if (known != m_lines.constEnd())
        return *known;
    // A window resized by dragging passes through many widths.
    if (m_lines.size() >= 16)
        m_lines.clear();
    return *m_lines.insert(width, breakLines(width));
}

void ProgramTableCell::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        m_lines.clear();
}

QStringList ProgramTableCell::breakLines(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return m_text.isEmpty() ? lines : QStringList{m_text};
    const QFontMetrics metrics(font());
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(m_text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    if (m_maxLines > 0 && lines.size() > m_maxLines) {
        // The last shown line takes the rest of the text and is cut with "…".
        qsizetype start = 0;
        for (int i = 0; i < m_maxLines - 1; ++i)
            start += lines.at(i).size();
        lines = lines.mid(0, m_maxLines - 1);
        lines.append(metrics.elidedText(m_text.mid(start).simplified(), Qt::ElideRight, width));
    }
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}

int ProgramTableCell::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int lines = std::max<qsizetype>(1, linesFor(width - margins.left() - margins.right()).size());
    return lines * QFontMetrics(font()).lineSpacing() + margins.top() + margins.bottom();
}

QSize ProgramTableCell::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int width =
        std::min(QFontMetrics(font()).horizontalAdvance(m_text), 240) + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize ProgramTableCell::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {0, QFontMetrics(font()).lineSpacing() + margins.top() + margins.bottom()};
}

void ProgramTableCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_ground);
    painter.setPen(QColor(QStringLiteral("#1F2D3D")));
    painter.setFont(font());
    const QRect area = contentsRect();
    const int spacing = QFontMetrics(font()).lineSpacing();
    int y = area.top();
    for (const QString &line : linesFor(area.width())) {
        painter.drawText(QRect(area.left(), y, area.width(), spacing),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += spacing;
    }
}

// --- ProgramOrdersTable -------------------------------------------------------------

namespace {

constexpr int kCompactBelow = 850;
const QString kGrid = QStringLiteral("#D8E5F0");

struct Column
{
    QString title;
    double weight;
    int maxLines; // 0: no limit
};

QString orNone(const QString &text, const QString &none)
{
    return text.trimmed().isEmpty() ? none : text;
}

// A small rounded tag painted by itself: a style sheet per tag would be
// parsed and matched for each of the four tags of every order shown.
class MiniTag : public QLabel
{
public:
    explicit MiniTag(const QString &text)
        : QLabel(text)
    {
        setObjectName(QStringLiteral("programMiniTag"));
        setTextFormat(Qt::PlainText);
        setContentsMargins(8, 2, 8, 2);
        setLabelLook(this, QColor(QStringLiteral("#53677C")), QFont::Bold, 10);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xEA, 0xF3, 0xFA));
            painter.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        QLabel::paintEvent(event);
    }
};

QLabel *miniTag(const QString &text)
{
    return new MiniTag(text);
}

// The personnel cell of an order: names joined, or none.
QString personnelText(const WorkOrder &order, const QList<ProgramEntry> &entries)
{
    return personnelForOrder(order.id, entries).join(QStringLiteral(" · "));
}

} // namespace

ProgramOrdersForm programOrdersFormFor(int width, bool preferHorizontal)
{
    if (width < kCompactBelow && !preferHorizontal)
        return ProgramOrdersForm::Cards;
    if (preferHorizontal && width < kCompactBelow)
        return ProgramOrdersForm::FixedTable;
    return ProgramOrdersForm::Table;
}

ProgramOrdersTable::ProgramOrdersTable(const QList<WorkOrder> &workOrders,
                                       const QList<ProgramEntry> &entries, bool showPersonnel,
                                       bool preferHorizontal,
                                       std::function<void(const WorkOrder &)> onEditOrder,
                                       int initialWidth, QWidget *parent)
    : WidthSwitch(parent)
    , m_orders(workOrders)
    , m_entries(entries)
    , m_personnel(showPersonnel)
    , m_onEdit(std::move(onEditOrder))
{
    setObjectName(QStringLiteral("programOrdersTable"));
    setForms([preferHorizontal](int width) { return int(programOrdersFormFor(width, preferHorizontal)); },
             [this](int mode) {
                 switch (ProgramOrdersForm(mode)) {
                 case ProgramOrdersForm::Cards:
                     return buildCards();
                 case ProgramOrdersForm::FixedTable:
                     return buildTable(true);
                 case ProgramOrdersForm::Table:
                     break;
                 }
                 return buildTable(false);
             },
             initialWidth);
}

QWidget *ProgramOrdersTable::editButton(const WorkOrder &order) const
{
    auto *edit = new QPushButton;
    edit->setObjectName(QStringLiteral("editOrderButton"));
    edit->setProperty("workOrderId", order.id);
    edit->setToolTip(QStringLiteral("EDITAR OT"));
    edit->setIcon(icons::icon(QStringLiteral("edit"), QColor(QStringLiteral("#2F76AD"))));
    edit->setProperty("variant", QStringLiteral("icon"));
    edit->setFlat(true);
    edit->setCursor(Qt::PointingHandCursor);
    edit->setFixedSize(26, 26);
    const auto onEdit = m_onEdit;
    connect(edit, &QPushButton::clicked, edit, [onEdit, order] {
        if (onEdit)
            onEdit(order);
    });
    return edit;
}

QWidget *ProgramOrdersTable::buildTable(bool fixedWidth) const
{
    const QList<Column> columns =
        m_personnel
            ? QList<Column>{{QStringLiteral("OT"), 1.05, 0},
                            {QStringLiteral("TIPO"), 1.25, 2},
                            {QStringLiteral("DESCRIPCIÓN DE ACTIVIDAD"), 2.35, 2},
                            {QStringLiteral("UBICACIÓN"), 1.85, 2},
                            {QStringLiteral("PERSONAL ASOCIADO"), 2.4, 3},
                            {QStringLiteral("ESTADO"), 1.05, 2}}
            : QList<Column>{{QStringLiteral("OT"), 1.15, 0},
                            {QStringLiteral("TIPO"), 1.35, 2},
                            {QStringLiteral("DESCRIPCIÓN DE ACTIVIDAD"), 2.6, 2},
                            {QStringLiteral("UBICACIÓN"), 2.0, 2},
                            {QStringLiteral("FECHA INICIAL"), 1.15, 1},
                            {QStringLiteral("FECHA FIN"), 1.15, 1},
                            {QStringLiteral("ESTADO"), 1.25, 2},
                            {QStringLiteral("AVANCE"), 0.8, 1}};

    // Grid lines: the frame's colour shows through one-pixel gaps between
    // cells that paint their own ground.
    auto *table = new ProgrammeBox(QColor(kGrid), QColor(kGrid), 0);
    table->setObjectName(QStringLiteral("programOrdersGrid"));
    auto *grid = new QGridLayout(table);
    grid->setContentsMargins(1, 1, 1, 1);
    grid->setSpacing(1);
    const QColor headerGround(QStringLiteral("#F1F6FA"));
    for (int c = 0; c < columns.size(); ++c) {
        grid->setColumnStretch(c, int(std::lround(columns[c].weight * 100)));
        auto *title = new ProgramTableCell(columns[c].title, 0, headerGround);
        title->setObjectName(QStringLiteral("programHeaderTitle"));
        QFont bold = title->font();
        bold.setBold(true);
        bold.setPointSize(11);
        title->setFont(bold);
        // A title wraps between its words, never inside one.
        int widestWord = 0;
        for (const QString &word : columns[c].title.split(QLatin1Char(' ')))
            widestWord = std::max(widestWord, QFontMetrics(bold).horizontalAdvance(word));
        const QMargins margins = title->contentsMargins();
        title->setMinimumWidth(widestWord + margins.left() + margins.right() + 2);
        grid->addWidget(title, 0, c);
    }

    int row = 1;
    for (const WorkOrder &order : m_orders) {
        QStringList texts;
        // The table shows the official number whenever it is set, blank or not.
        texts.append(order.officialNumber.isNull() ? order.internalCode : order.officialNumber);
        texts.append(order.typeLabel());
        texts.append(order.title);
        texts.append(orNone(order.location, QStringLiteral("SIN UBICACIÓN")));
        if (m_personnel) {
            texts.append(orNone(personnelText(order, m_entries),
                                QStringLiteral("SIN PERSONAL ASOCIADO")));
            texts.append(order.statusLabel());
        } else {
            texts.append(orNone(display_format::dayText(order.startDate), QStringLiteral("—")));
            texts.append(orNone(display_format::dayText(order.endDate), QStringLiteral("—")));
            texts.append(order.statusLabel());
            texts.append(QString::number(order.progressPercent) + QLatin1Char('%'));
        }
        for (int c = 0; c < columns.size(); ++c) {
            auto *cell = new ProgramTableCell(texts[c], columns[c].maxLines);
            cell->setProperty("workOrderId", order.id);
            if (c > 0) {
                grid->addWidget(cell, row, c);
                continue;
            }
            // The number in bold with the edit control beside it.
            QFont bold = cell->font();
            bold.setBold(true);
            cell->setFont(bold);
            // An order's number is read whole on one line, never broken.
            const QMargins margins = cell->contentsMargins();
            cell->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(texts[c]) + margins.left()
                                  + margins.right() + 1);
            auto *holder = new ProgrammeBox(Qt::white, QColor(), 0);
            holder->setObjectName(QStringLiteral("programNumberCell"));
            auto *holderLayout = new QHBoxLayout(holder);
            holderLayout->setContentsMargins(0, 0, 2, 0);
            holderLayout->setSpacing(0);
            holderLayout->addWidget(cell, 1);
            holderLayout->addWidget(editButton(order), 0, Qt::AlignVCenter);
            grid->addWidget(holder, row, c);
        }
        ++row;
    }

    if (!fixedWidth)
        return table;
    // Side by side on a narrow width: the table keeps its width and scrolls.
    table->setFixedWidth(m_personnel ? 980 : 1120);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("programOrdersScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(false);
    scroll->setWidget(table);
    table->adjustSize();
    scroll->setMinimumHeight(table->sizeHint().height() + 18);
    return scroll;
}

QWidget *ProgramOrdersTable::buildCards() const
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("programOrderCards"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (const WorkOrder &order : m_orders) {
        auto *card = new ProgrammeBox(QColor(QStringLiteral("#F7FAFD")), QColor(kGrid), 12);
        card->setObjectName(QStringLiteral("programOrderCard"));
        card->setProperty("workOrderId", order.id);
        auto *row = new QHBoxLayout(card);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto *title = new QLabel(order.displayNumber() + QStringLiteral(" · ") + order.title);
        title->setObjectName(QStringLiteral("programOrderTitle"));
        title->setWordWrap(true);
        setLabelLook(title, QColor(QStringLiteral("#1F2D3D")), QFont::Bold);
        texts->addWidget(title);
        auto *place = new QLabel(orNone(order.location, QStringLiteral("SIN UBICACIÓN")));
        place->setObjectName(QStringLiteral("programOrderLocation"));
        place->setWordWrap(true);
        setLabelLook(place, QColor(QStringLiteral("#5F6F7D")));
        texts->addWidget(place);
        if (m_personnel) {
            const QString people = personnelText(order, m_entries);
            auto *personnel = new QLabel(
                QStringLiteral("PERSONAL: ") +
                (people.isEmpty() ? QStringLiteral("SIN PERSONAL ASOCIADO") : people));
            personnel->setObjectName(QStringLiteral("programOrderPersonnel"));
            personnel->setWordWrap(true);
            personnel->setProperty("colour", people.isEmpty() ? QStringLiteral("#C43E3E")
                                                              : QStringLiteral("#1E6F50"));
            setLabelLook(personnel, QColor(personnel->property("colour").toString()), QFont::Bold,
                         11);
            texts->addWidget(personnel);
        }
        auto *tagRow = new QWidget;
        tagRow->setObjectName(QStringLiteral("programOrderTags"));
        auto *tags = new FlowLayout(tagRow, 6);
        tags->addWidget(miniTag(order.typeLabel()));
        if (!m_personnel)
            tags->addWidget(miniTag(orNone(display_format::dayText(order.startDate), QStringLiteral("SIN INICIO")) +
                                    QStringLiteral(" → ") +
                                    orNone(display_format::dayText(order.endDate), QStringLiteral("SIN FIN"))));
        tags->addWidget(miniTag(order.statusLabel()));
        if (!m_personnel)
            tags->addWidget(miniTag(QStringLiteral("AVANCE ") +
                                    QString::number(order.progressPercent) + QLatin1Char('%')));
        texts->addWidget(tagRow);
        row->addLayout(texts, 1);
        row->addWidget(editButton(order), 0, Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(card);
    }
    return column;
}
