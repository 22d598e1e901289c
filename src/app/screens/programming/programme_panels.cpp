#include "screens/programming/programme_panels.h"

#include "data/programming/programme_day_reads.h"
#include "models/crew_order.h"
#include "screens/programming/programme_orders_table.h"
#include "services/program_task_coverage_merge.h"
#include "widgets/icons.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kBlue = QStringLiteral("#2F76AD");

// What a panel text measures, by everything that decides it (text, format,
// font, wrapping, margins, width limits). A rebuild makes its panels afresh,
// mostly with the texts of the last one, and a rich text is laid out anew at
// every measure: the sizes are remembered for all panels.
struct TextSizes
{
    QSize hint;
    QSize minimum;
    QHash<int, int> heights;
};

// Forgotten all at once past this many texts.
constexpr qsizetype kRememberedTexts = 600;

QHash<QString, std::shared_ptr<TextSizes>> &rememberedSizes()
{
    static QHash<QString, std::shared_ptr<TextSizes>> sizes;
    return sizes;
}

// A wrapped label that measures itself through the remembered sizes; the
// values are the label's own, measured once. The label keeps the sizes it
// found: a layout pass asks a label's measures many times, and naming them
// (text, font and the rest) costs more than the answer.
class PanelText : public QLabel
{
public:
    explicit PanelText(const QString &text)
        : QLabel(text)
    {}

    QSize sizeHint() const override
    {
        TextSizes &sizes = measured();
        if (!sizes.hint.isValid())
            sizes.hint = QLabel::sizeHint();
        return sizes.hint;
    }

    QSize minimumSizeHint() const override
    {
        TextSizes &sizes = measured();
        if (!sizes.minimum.isValid())
            sizes.minimum = QLabel::minimumSizeHint();
        return sizes.minimum;
    }

    int heightForWidth(int width) const override
    {
        TextSizes &sizes = measured();
        const auto known = sizes.heights.constFind(width);
        if (known != sizes.heights.constEnd())
            return *known;
        const int height = QLabel::heightForWidth(width);
        sizes.heights.insert(width, height);
        return height;
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_fontKey.clear();
    }

private:
    // Everything but the text and the font that decides the measures.
    QList<int> layoutTraits() const
    {
        const QMargins margins = contentsMargins();
        return {int(textFormat()),
                int(alignment()) | (wordWrap() ? 0x10000000 : 0),
                margin(),
                indent(),
                minimumWidth(),
                maximumWidth(),
                margins.left(),
                margins.top(),
                margins.right(),
                margins.bottom(),
                logicalDpiX(),
                logicalDpiY()};
    }

    TextSizes &measured() const
    {
        ensurePolished();
        const QList<int> traits = layoutTraits();
        if (m_sizes && !m_fontKey.isEmpty() && traits == m_traits && text() == m_text)
            return *m_sizes;
        m_traits = traits;
        m_text = text();
        m_fontKey = font().key();
        QString key;
        for (int trait : traits)
            key += QString::number(trait) + QLatin1Char('|');
        key += m_fontKey + QLatin1Char('|') + m_text;
        QHash<QString, std::shared_ptr<TextSizes>> &all = rememberedSizes();
        auto found = all.constFind(key);
        if (found == all.constEnd()) {
            if (all.size() >= kRememberedTexts)
                all.clear();
            found = all.insert(key, std::make_shared<TextSizes>());
        }
        m_sizes = *found;
        return *m_sizes;
    }

    mutable std::shared_ptr<TextSizes> m_sizes;
    mutable QList<int> m_traits;
    mutable QString m_text;
    mutable QString m_fontKey;
};

// A wrapped line in a colour, weight and size of its own (no style sheet: a
// day shows thousands of these).
QLabel *line(const QString &text, const QString &objectName, const QString &colour = QString(),
             QFont::Weight weight = QFont::Normal, qreal pointSize = 0)
{
    auto *label = new PanelText(text);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setProperty("colour", colour);
    setLabelLook(label, QColor(colour.isEmpty() ? QStringLiteral("#1F2D3D") : colour), weight,
                 pointSize);
    return label;
}

// A panel's symbol: the icon of that Material name, painted (a label made
// per symbol asks the application's style sheet for its margins).
class PanelSymbol : public QWidget
{
public:
    PanelSymbol(const QString &icon, int size, const QColor &colour)
        : m_pixmap(icons::pixmap(icon, size, colour))
    {
        setObjectName(QStringLiteral("panelSymbol"));
        setProperty("symbol", icon);
        setFixedSize(m_pixmap.deviceIndependentSize().toSize());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_pixmap);
    }

private:
    QPixmap m_pixmap;
};

QWidget *symbol(const QString &icon, int size, const QString &colour)
{
    return new PanelSymbol(icon, size, QColor(colour));
}

QString orderLabel(const WorkOrder &order)
{
    return order.officialNumber.isNull() ? order.internalCode : order.officialNumber;
}

} // namespace

ProgrammeCoverage ProgrammeCoverage::read(LocalDatabase &db, const QList<ProgramEntry> &entries)
{
    QStringList orders, users;
    QSet<QString> seenOrders, seenUsers;
    for (const ProgramEntry &entry : entries) {
        if (!seenOrders.contains(entry.workOrderId)) {
            seenOrders.insert(entry.workOrderId);
            orders.append(entry.workOrderId);
        }
        if (!seenUsers.contains(entry.userId)) {
            seenUsers.insert(entry.userId);
            users.append(entry.userId);
        }
    }
    ProgrammeCoverage coverage;
    coverage.requiredByOrder = programme_reads::requiredTasksByOrder(db, orders);
    coverage.coveredByUser = programme_reads::coveredTasksByUser(db, users);
    return coverage;
}

void forgetMeasuredPanelTexts()
{
    rememberedSizes().clear();
}

QWidget *programPanel(const QString &title, const QString &icon, QWidget *content,
                      const QString &objectName)
{
    auto *panel = new ProgrammeBox(QColor(QStringLiteral("#F9FBFD")), QColor(QStringLiteral("#D8E5F0")), 12);
    panel->setObjectName(objectName);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(symbol(icon, 18, kBlue));
    header->addWidget(line(title, QStringLiteral("panelTitle"), QString(), QFont::Black),
                      1);
    layout->addLayout(header);
    layout->addWidget(content);
    layout->addStretch(1);
    return panel;
}

QWidget *programPeoplePanel(const QList<ProgramEntry> &people, const QList<WorkOrder> &orders,
                            const ProgrammeCoverage &coverage)
{
    QSet<QString> required;
    for (const WorkOrder &order : orders)
        for (const CoveredTaskCatalogItem &task : coverage.requiredByOrder.value(order.id))
            required.insert(task.id);

    const QList<ProgramEntry> ordered = orderCrew(
        people, [](const ProgramEntry &e) { return e.isLeader; },
        [](const ProgramEntry &e) { return e.workerName; },
        [](const ProgramEntry &e) { return e.crewType + QLatin1Char(':') + e.crewName; });

    // One rich-text label for all the people: a day shows dozens of panels,
    // and a widget per line would make every rebuild slow.
    QStringList blocks;
    QStringList lines;
    for (const ProgramEntry &person : ordered) {
        const QString role = (person.jobRoleName.trimmed().isEmpty() ? QStringLiteral("SIN CARGO")
                                                                     : person.jobRoleName) +
                             (person.isLeader ? QStringLiteral(" · JEFE/LÍDER") : QString());
        QStringList codes;
        for (const CoveredTaskCatalogItem &task : coverage.coveredByUser.value(person.userId))
            if (required.contains(task.id) && !codes.contains(task.code))
                codes.append(task.code);
        QString block = QStringLiteral("<b>%1</b><br><span style=\"color:#5F6F7D; font-size:9pt\">%2</span>")
                            .arg(person.workerName.toHtmlEscaped(), role.toHtmlEscaped());
        lines.append(person.workerName);
        lines.append(role);
        if (!codes.isEmpty()) {
            const QString covers = QStringLiteral("CUBRE: ") + codes.join(QStringLiteral(", "));
            block += QStringLiteral("<br><span style=\"color:#17834F; font-size:9pt; "
                                    "font-weight:bold\">%1</span>")
                         .arg(covers.toHtmlEscaped());
            lines.append(covers);
        }
        blocks.append(block);
    }
    QLabel *content = line(blocks.join(QStringLiteral("<hr style=\"color:#E3ECF4\">")),
                           QStringLiteral("panelPeople"));
    content->setTextFormat(Qt::RichText);
    content->setProperty("lines", lines);
    return programPanel(QStringLiteral("PERSONAL"), QStringLiteral("groups"), content,
                        QStringLiteral("peoplePanel"));
}

QList<QVariantMap> programTaskCoverageRows(const QList<ProgramEntry> &people,
                                           const QList<WorkOrder> &orders,
                                           const ProgrammeCoverage &coverage)
{
    // Who of the given people is enabled for each task: upper-case names.
    QHash<QString, QSet<QString>> namesByTask;
    QSet<QString> seen;
    for (const ProgramEntry &person : people) {
        if (seen.contains(person.userId))
            continue;
        seen.insert(person.userId);
        for (const CoveredTaskCatalogItem &task : coverage.coveredByUser.value(person.userId))
            namesByTask[task.id].insert(person.workerName.toUpper());
    }
    QList<QVariantMap> rows;
    for (const WorkOrder &order : orders) {
        for (const CoveredTaskCatalogItem &task : coverage.requiredByOrder.value(order.id)) {
            const QSet<QString> names = namesByTask.value(task.id);
            QStringList workers(names.begin(), names.end());
            std::sort(workers.begin(), workers.end());
            rows.append({{QStringLiteral("task_id"), task.id},
                         {QStringLiteral("code"), task.code},
                         {QStringLiteral("name"), task.name},
                         {QStringLiteral("covered"), !workers.isEmpty()},
                         {QStringLiteral("workers"), workers},
                         {QStringLiteral("work_order"), orderLabel(order)}});
        }
    }
    return mergeProgramTaskCoverageRows(rows);
}

QWidget *programTaskPanel(const QList<ProgramEntry> &people, const QList<WorkOrder> &orders,
                          const ProgrammeCoverage &coverage)
{
    const QList<QVariantMap> rows = programTaskCoverageRows(people, orders, coverage);
    int covered = 0;
    QLabel *content = nullptr;
    if (rows.isEmpty()) {
        content = line(QStringLiteral("SIN TAREAS REQUERIDAS REGISTRADAS EN LAS OT."),
                       QStringLiteral("panelNoTasks"), QStringLiteral("#8A5A1F"), QFont::Bold);
    } else {
        // One rich-text label: a mark and the task's lines per row. The
        // plain lines and the marks' icon names are kept for readers.
        QStringList html;
        QStringList lines;
        QStringList marks;
        for (const QVariantMap &row : rows) {
            const bool isCovered = row.value(QStringLiteral("covered")).toBool();
            covered += isCovered ? 1 : 0;
            const QString name = row.value(QStringLiteral("code")).toString() +
                                 QStringLiteral(" · ") + row.value(QStringLiteral("name")).toString();
            QString text = QStringLiteral("<b>%1</b>").arg(name.toHtmlEscaped());
            const QString mark = isCovered ? QStringLiteral("check") : QStringLiteral("close");
            marks.append(mark);
            lines.append(name);
            const QStringList orderLabels = row.value(QStringLiteral("work_orders")).toStringList();
            if (!orderLabels.isEmpty()) {
                const QString ots = QStringLiteral("OT ") + orderLabels.join(QStringLiteral(" - "));
                text += QStringLiteral("<br><span style=\"color:#5F6F7D; font-size:9pt\">%1</span>")
                            .arg(ots.toHtmlEscaped());
                lines.append(ots);
            }
            const QStringList workers = row.value(QStringLiteral("workers")).toStringList();
            const QString who = workers.isEmpty()
                                    ? QStringLiteral("SIN PERSONAL HABILITADO")
                                    : QStringLiteral("CUBRE: ") + workers.join(QStringLiteral(", "));
            text += QStringLiteral("<br><span style=\"color:%1; font-size:9pt; font-weight:bold\">%2</span>")
                        .arg(workers.isEmpty() ? QStringLiteral("#C43E3E") : QStringLiteral("#17834F"),
                             who.toHtmlEscaped());
            lines.append(who);
            html.append(QStringLiteral("<tr><td style=\"padding-right:8px\">%1</td><td>%2</td></tr>")
                            .arg(icons::glyphHtml(mark, 16,
                                                  isCovered ? QColor(0x17, 0x83, 0x4F)
                                                            : QColor(0xC4, 0x3E, 0x3E)),
                                 text));
        }
        content = line(QStringLiteral("<table cellspacing=\"0\" cellpadding=\"3\">") +
                           html.join(QString()) + QStringLiteral("</table>"),
                       QStringLiteral("panelTasks"));
        content->setTextFormat(Qt::RichText);
        content->setProperty("lines", lines);
        content->setProperty("marks", marks);
    }
    const QString title = rows.isEmpty() ? QStringLiteral("TAREAS CUBIERTAS")
                                         : QStringLiteral("TAREAS CUBIERTAS · %1/%2")
                                               .arg(covered)
                                               .arg(rows.size());
    return programPanel(title, QStringLiteral("checklist"), content, QStringLiteral("taskPanel"));
}

QWidget *programVehiclePanel(const ProgramVehicleInput &input)
{
    const QString code = input.code.trimmed().toUpper();
    const QString name = input.name.trimmed();
    const bool showsVehicle = !input.noVehicleGroup || input.extraordinary;

    QString icon = QStringLiteral("block");
    QString label;
    QString below;
    if (input.patrol) {
        icon = QStringLiteral("not_interested");
        label = QStringLiteral("N.A.");
        below = QStringLiteral("NO REQUIERE VEHÍCULO");
    } else if (input.noVehicleGroup && !input.extraordinary) {
        label = QStringLiteral("SIN VEHÍCULO");
    } else if (!code.isEmpty()) {
        icon = QStringLiteral("local_shipping");
        label = code;
    } else if (!name.isEmpty()) {
        icon = QStringLiteral("local_shipping");
        label = name;
    } else {
        label = QStringLiteral("SIN VEHÍCULO ASIGNADO");
    }

    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbol(icon, 40, QStringLiteral("#53677C")), 0, Qt::AlignHCenter);
    auto *labelText = line(label, QStringLiteral("vehicleLabel"), QString(), QFont::Black, 13);
    labelText->setAlignment(Qt::AlignHCenter);
    layout->addWidget(labelText);
    if (!below.isEmpty()) {
        auto *belowText = line(below, QStringLiteral("vehicleNote"), QStringLiteral("#5F6F7D"),
                               QFont::Normal, 9);
        belowText->setAlignment(Qt::AlignHCenter);
        layout->addWidget(belowText);
    }
    if (showsVehicle && !input.driver.trimmed().isEmpty()) {
        auto *driver = line(QStringLiteral("CONDUCTOR: ") + input.driver.trimmed().toUpper(),
                            QStringLiteral("vehicleDriver"), QString(), QFont::Normal, 9);
        driver->setAlignment(Qt::AlignHCenter);
        layout->addWidget(driver);
    }
    if (input.manage) {
        auto *manage = new QPushButton(QStringLiteral("GESTIONAR"));
        manage->setObjectName(QStringLiteral("manageVehicleButton"));
        manage->setIcon(icons::icon(QStringLiteral("edit"), QColor(kBlue)));
        const auto action = input.manage;
        QObject::connect(manage, &QPushButton::clicked, manage, [action] { action(); });
        layout->addWidget(manage, 0, Qt::AlignHCenter);
    }
    return programPanel(QStringLiteral("VEHÍCULO"), QStringLiteral("local_shipping"), content,
                        QStringLiteral("vehiclePanel"));
}
