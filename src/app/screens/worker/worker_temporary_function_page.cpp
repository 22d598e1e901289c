/*
 * Builds the page shown while a worker holds a temporary function, from a single map of values.
 * The constructor does the work in one pass: it picks the heading and label from the activity
 * type, opens one card, then fills it along one of two paths. A route walker's routes are read
 * from the local store by group id, while the other types show the work order already carried by
 * the map. Both paths end in the same closing note and may offer a PDF button, whose click goes
 * through openPdf to the navigation stack.
 */
#include "screens/worker/worker_temporary_function_page.h"

#include "data/crews/personnel_activity_store.h"
#include "data/hse/inspection_route_store.h"
#include "data/local_database.h"
#include "screens/navigation_stack.h"
#include "screens/workorders/work_order_pdf_viewer_page.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace ui;

// The match is exact and case-sensitive, and the constructor passes the type untrimmed. Any other
// value, an empty one included, falls through to the general heading.
QString WorkerTemporaryFunctionPage::headingFor(const QString &activityType)
{
    if (activityType == QLatin1String("RECORREDOR"))
        return QStringLiteral("RECORRIDO");
    if (activityType == QLatin1String("INSPECTOR"))
        return QStringLiteral("INSPECCIÓN");
    if (activityType == QLatin1String("APOYO_CLIENTE"))
        return QStringLiteral("APOYO");
    return QStringLiteral("ACTIVIDAD");
}

// A value of spaces counts as missing, and the one used is trimmed: " 123 " gives "OT 123". The
// internal code is shown without the "OT " prefix.
QString WorkerTemporaryFunctionPage::routeOrderLabel(const QString &officialNumber,
                                                     const QString &internalCode)
{
    if (!officialNumber.trimmed().isEmpty())
        return QStringLiteral("OT ") + officialNumber.trimmed();
    if (!internalCode.trimmed().isEmpty())
        return internalCode.trimmed();
    return QStringLiteral("OT");
}

namespace {

// A line of the page's cards: long names and places wrap to the card's width.
QLabel *wrappedLine(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Names and places come from stored data. Without this the label would guess the format, and
    // text that looks like markup would be rendered instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

WorkerTemporaryFunctionPage::WorkerTemporaryFunctionPage(const QVariantMap &function,
                                                         QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("workerTemporaryFunctionPage"));
    // A key that is absent gives an empty string, so the checks below treat missing and blank
    // alike. The map is captured by reference, so this helper must not be kept beyond the
    // constructor; the button handlers capture plain strings instead.
    const auto text = [&function](const char *key) {
        return function.value(QString::fromLatin1(key)).toString().trimmed();
    };
    const QString type = function.value(QStringLiteral("activity_type")).toString();
    const QString programDate = function.value(QStringLiteral("program_date")).toString();
    const QString label = PersonnelActivityStore::personnelActivityLabel(type);
    // Decides which of the two bodies the card gets, and also the activity line and the closing
    // note. It compares the raw type, as headingFor does, so heading and body agree.
    const bool walker = type == QLatin1String("RECORREDOR");

    QVBoxLayout *column = scrollingColumn(this, 10);
    // The widget that carries the column. Headings and card are created as its children, so they
    // scroll with the page.
    QWidget *body = column->parentWidget();

    column->addWidget(headline(headingFor(type), body));
    column->addWidget(greyText(
        QStringLiteral("ESPACIO TEMPORAL ASIGNADO PARA TU PROGRAMACIÓN COMO %1.").arg(label), body));

    QVBoxLayout *inside = nullptr;
    QFrame *frame = card(&inside, body);
    frame->setObjectName(QStringLiteral("functionCard"));
    // The selector names this one frame. Labels, dividers and route cards inside it are frames
    // too, and a bare QFrame rule would draw the border around them as well.
    frame->setStyleSheet(QStringLiteral("QFrame#functionCard { border: 1px solid #D5DEE8; "
                                        "border-radius: 18px; background: white; }"));
    auto *top = new QHBoxLayout;
    auto *badge = new QLabel(frame);
    icons::setLabelIcon(badge, QStringLiteral("badge"), 20, theme::primary);
    top->addWidget(badge);
    // The stretch of 1 gives this text the spare width, which keeps the chip at the right end of
    // the row.
    top->addWidget(heavyText(QStringLiteral("FUNCIÓN: ") + label, frame), 1);
    top->addWidget(chip(QStringLiteral("PROGRAMACIÓN VIGENTE"), QStringLiteral("chip"), QString(), frame));
    inside->addLayout(top);

    const QString activityName = text("activity_name");
    // The activity's name is left out when it would only repeat the label already shown in
    // "FUNCIÓN: ".
    if (!walker && !activityName.isEmpty() && activityName != label)
        inside->addWidget(wrappedLine(QStringLiteral("ACTIVIDAD: ") + activityName, frame));
    if (!programDate.isEmpty())
        inside->addWidget(wrappedLine(QStringLiteral("PROGRAMACIÓN: ") + programDate, frame));

    if (walker) {
        inside->addWidget(divider(frame));
        inside->addWidget(heavyText(QStringLiteral("RECORRIDOS ASIGNADOS"), frame));
        const QString groupId = text("group_id");
        QList<Row> routes;
        QString failure;
        // Without a group id the store is not asked, and the card shows the "no routes" line
        // instead of a failure.
        if (!groupId.isEmpty()) {
            try {
                // This read runs while the page is being constructed, so the page appears only
                // once it returns. An exception is turned into text here so that the rest of the
                // card is still built.
                routes = LocalDatabase::instance().inspectionRoutes().getInspectionRoutesForGroup(
                    groupId);
            } catch (const std::exception &error) {
                failure = cleanError(error);
            }
        }
        // The failure is tested first because a failed read also leaves the list empty. In the
        // other order the worker would be told that no routes are assigned when in fact they could
        // not be read.
        if (!failure.isEmpty()) {
            inside->addWidget(failureLine(failure, frame));
        } else if (routes.isEmpty()) {
            auto *none = greyText(QStringLiteral("NO HAY RECORRIDOS ASIGNADOS."), frame);
            none->setObjectName(QStringLiteral("noRoutes"));
            inside->addWidget(none);
        }
        // After a failure or an empty result this loop adds nothing, so the message above stands
        // alone.
        for (const Row &route : routes) {
            const QString orderLabel = routeOrderLabel(route.value(QStringLiteral("official_number")).toString(),
                                                       route.value(QStringLiteral("internal_code")).toString());
            QVBoxLayout *lines = nullptr;
            QFrame *routeCard = card(&lines, frame, 14);
            // A property marks the route cards because there may be several. The frame's object
            // name is left as card() made it.
            routeCard->setProperty("routeCard", true);
            lines->addWidget(heavyText(route.value(QStringLiteral("gas_pipeline")).toString(), routeCard));
            lines->addWidget(wrappedLine(
                orderLabel + QStringLiteral(" · ")
                    + route.value(QStringLiteral("work_order_title")).toString(),
                routeCard));
            lines->addWidget(greyText(
                QStringLiteral("FRECUENCIA: ")
                    + InspectionRouteStore::inspectionRouteFrequencyLabel(
                        route.value(QStringLiteral("frequency")).toString()),
                routeCard));
            // Only the test is trimmed; the place itself is shown as stored.
            const QString location = route.value(QStringLiteral("work_order_location")).toString();
            if (!location.trimmed().isEmpty())
                lines->addWidget(wrappedLine(QStringLiteral("UBICACIÓN: ") + location, routeCard));
            const QString pdf = route.value(QStringLiteral("work_order_pdf_path")).toString().trimmed();
            const QString orderId = route.value(QStringLiteral("work_order_id")).toString();
            // The viewer is given both the path and the order id, so the button appears only when
            // neither is empty.
            if (!pdf.isEmpty() && !orderId.isEmpty()) {
                auto *view = outlinedButton(QStringLiteral("VER PDF DE LA OT"), routeCard);
                view->setObjectName(QStringLiteral("routePdfButton"));
                icons::setButtonIcon(view, QStringLiteral("visibility"), theme::primary);
                const QString title = QStringLiteral("PDF · ") + orderLabel;
                // The strings are captured by value because the route and this loop are gone by
                // the time of a click. Naming the page as the receiver drops the connection when
                // the page is destroyed.
                connect(view, &QPushButton::clicked, this,
                        [this, title, pdf, orderId] { openPdf(title, pdf, orderId); });
                lines->addWidget(view, 0, Qt::AlignLeft);
            }
            inside->addWidget(routeCard);
        }
    } else {
        // The other functions need no store read, since the order's fields come in the function
        // map itself.
        const QString number = text("work_order_number");
        const QString title = text("work_order_title");
        QStringList order;
        if (!number.isEmpty())
            order << number;
        if (!title.isEmpty())
            order << title;
        // Only the parts present are joined: number "123" with title "X" gives "OT: 123 · X", the
        // title alone "OT: X". With neither, the line is left out.
        if (!order.isEmpty()) {
            auto *line = new QLabel(QStringLiteral("OT: ") + order.join(QStringLiteral(" · ")), frame);
            line->setObjectName(QStringLiteral("functionOrder"));
            line->setWordWrap(true);
            inside->addWidget(line);
        }
        const QString description = text("work_order_description");
        if (!description.isEmpty()) {
            auto *line = new QLabel(description, frame);
            line->setWordWrap(true);
            inside->addWidget(line);
        }
        const QString pdf = text("work_order_pdf_path");
        const QString orderId = text("work_order_id");
        if (!pdf.isEmpty() && !orderId.isEmpty()) {
            auto *view = outlinedButton(QStringLiteral("VER PDF DE LA OT"), frame);
            view->setObjectName(QStringLiteral("functionPdfButton"));
            icons::setButtonIcon(view, QStringLiteral("visibility"), theme::primary);
            // The number stands bare here, "PDF · 123", whereas a walker's route gives "PDF · OT
            // 123" through routeOrderLabel. A blank number gives "PDF · OT".
            const QString pdfTitle =
                QStringLiteral("PDF · ") + (number.isEmpty() ? QStringLiteral("OT") : number);
            connect(view, &QPushButton::clicked, this,
                    [this, pdfTitle, pdf, orderId] { openPdf(pdfTitle, pdf, orderId); });
            inside->addWidget(view, 0, Qt::AlignLeft);
        }
    }
    inside->addWidget(divider(frame));
    inside->addWidget(greyText(
        walker ? QStringLiteral("ESTA FUNCIÓN NO MODIFICA TU CARGO, JERARQUÍA NI PERMISOS BASE. AQUÍ "
                                "PUEDES CONSULTAR TODOS LOS RECORRIDOS QUE TE HAN ASIGNADO.")
               : QStringLiteral("ESTA FUNCIÓN NO MODIFICA TU CARGO, JERARQUÍA NI PERMISOS BASE. EL "
                                "CONTENIDO ESPECÍFICO DE ESTE ESPACIO SE DEFINIRÁ EN UNA SIGUIENTE "
                                "ETAPA."),
        frame, true));
    column->addWidget(frame);
    // Takes up the height left over, so a short card stays at the top of the page.
    column->addStretch(1);
}

// The stack is looked up at the click, not in the constructor, where the page may not yet have
// been placed in one. Outside a stack the click does nothing.
void WorkerTemporaryFunctionPage::openPdf(const QString &title, const QString &path,
                                          const QString &workOrderId)
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    stack->push(new WorkOrderPdfViewerPage(title, path, workOrderId));
}
