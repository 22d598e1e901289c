/*
 * Lets the user tick tasks out of a catalog while a search narrows the list. The constructor
 * builds the fixed parts once; after that each change of the search text runs renderList(), which
 * asks listed() for the matching tasks and makes their rows anew. The ticks are kept in
 * m_selection and not in the check boxes, so they outlive the rows they were made in. The caller
 * reads the set through selection() once the dialog is accepted.
 */
#include "screens/workorders/work_order_tasks_dialog.h"

#include "models/display_format.h"
#include "widgets/ui_kit.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

// The given set is taken over as it is. An id that has no task in the catalog gets no row, yet it
// stays in m_selection, is counted, and comes back through selection().
WorkOrderTasksDialog::WorkOrderTasksDialog(QWidget *anchor, const QList<CoveredTaskCatalogItem> &catalog,
                                           const QSet<QString> &selected)
    : OverlayDialog(anchor)
    , m_catalog(catalog)
    , m_selection(selected)
{
    setObjectName(QStringLiteral("tasksDialog"));
    setContentWidth(820);
    QVBoxLayout *layout = contentLayout();
    auto *title = new QLabel(QStringLiteral("TAREAS REQUERIDAS POR LA OT"), panel());
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", QStringLiteral("headline"));
    layout->addWidget(title);
    m_search = new QLineEdit(panel());
    m_search->setObjectName(QStringLiteral("taskSearch"));
    m_search->setPlaceholderText(QStringLiteral("BUSCAR POR CÓDIGO O PALABRAS"));
    layout->addWidget(m_search);
    // renderList() empties and refills m_list, so nothing permanent may be added to this layout.
    m_listWidget = new QWidget;
    m_list = new QVBoxLayout(m_listWidget);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_scroll = ui::scrollArea(m_listWidget, panel());
    layout->addWidget(m_scroll, 1);
    m_count = new QLabel(panel());
    m_count->setObjectName(QStringLiteral("selectionCount"));
    m_count->setStyleSheet(QStringLiteral("font-weight: 800;"));
    layout->addWidget(m_count);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                                 QStringLiteral("dialogCancel"), QString(), panel());
    auto *accept = ui::button(QStringLiteral("GUARDAR SELECCIÓN"), QStringLiteral("filled"),
                                 QStringLiteral("dialogAccept"), QString(), panel());
    row->addWidget(cancel);
    row->addWidget(accept);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_search, &QLineEdit::textChanged, this, [this] { renderList(); });
    // The first fill comes last because it reads m_search and writes to m_list and m_count.
    renderList();
}

// Until the list and the count exist there is nothing to measure, and the base class's limit
// holds. m_search needs no test of its own, being made before both.
int WorkOrderTasksDialog::heightLimit() const
{
    // The search, the list and the count take 65 % of the window's height;
    // the title and the buttons stand around them.
    if (!m_scroll || !m_count)
        return OverlayDialog::heightLimit();
    // What the panel asks for, less the search, list and count, leaves the title, the buttons and
    // the spacing.
    const int around = panel()->sizeHint().height() - m_scroll->sizeHint().height() - m_search->sizeHint().height()
                       - m_count->sizeHint().height();
    // With a height() of 1000 and 120 around, the limit is 650 + 120 = 770. At a height() of 300
    // the share would be 195, so the floor of 200 applies. A negative remainder counts as 0.
    return std::max(int(height() * 0.65), 200) + std::max(0, around);
}

QList<CoveredTaskCatalogItem> WorkOrderTasksDialog::listed() const
{
    // Static, so that the pattern is built once and not at each keystroke.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The text "  bomba  aceite " gives BOMBA and ACEITE, to be found in either order. An empty
    // search gives no words, and then each task passes the loop below.
    const QStringList words = m_search->text().trimmed().toUpper().split(blanks, Qt::SkipEmptyParts);
    QList<CoveredTaskCatalogItem> shown;
    for (const CoveredTaskCatalogItem &task : m_catalog) {
        // The spaces keep a word from matching across two fields, such as the end of the code
        // joined to the start of the name. Both sides are upper case, so case does not matter, but
        // accents still do.
        const QString haystack =
            (task.code + QLatin1Char(' ') + task.name + QLatin1Char(' ') + task.description).toUpper();
        bool all = true;
        for (const QString &word : words) {
            if (!haystack.contains(word)) {
                all = false;
                break;
            }
        }
        if (all)
            shown.append(task);
    }
    return shown;
}

void WorkOrderTasksDialog::renderList()
{
    // takeAt() hands over the layout item and returns null once the layout is empty, which ends
    // the loop.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        // Deleting an item leaves its widget alone, hence the separate deleteLater() above. The
        // stretch at the end is an item without a widget.
        delete item;
    }
    const QList<CoveredTaskCatalogItem> shown = listed();
    if (shown.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("NO HAY TAREAS QUE COINCIDAN CON LA BÚSQUEDA."), m_listWidget);
        none->setObjectName(QStringLiteral("noTasks"));
        m_list->addWidget(none);
    }
    for (const CoveredTaskCatalogItem &task : shown) {
        auto *row = new QWidget(m_listWidget);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto *check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("taskCheck"));
        check->setProperty("taskId", task.id);
        check->setProperty("taskCode", task.code);
        // Set before toggled is connected below, so restoring a tick does not run the handler.
        check->setChecked(m_selection.contains(task.id));
        line->addWidget(check, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        auto *code = new QLabel(task.code, row);
        code->setStyleSheet(QStringLiteral("font-weight: 800;"));
        texts->addWidget(code);
        auto *name = new QLabel(task.name, row);
        name->setWordWrap(true);
        texts->addWidget(name);
        line->addLayout(texts, 1);
        // The handler needs a copy: `task` refers into `shown`, which is gone when this method
        // returns.
        const QString id = task.id;
        connect(check, &QCheckBox::toggled, this, [this, id](bool on) {
            if (on)
                m_selection.insert(id);
            else
                m_selection.remove(id);
            // A tick changes the count alone; the rows stay as they are, so the list keeps its
            // place.
            m_count->setText(display_format::countText(m_selection.size(),
                                                       QStringLiteral("TAREA SELECCIONADA"),
                                                       QStringLiteral("TAREAS SELECCIONADAS")));
        });
        m_list->addWidget(row);
    }
    m_list->addStretch(1);
    // This counts the whole selection, including ticked tasks that the search hides at the moment.
    m_count->setText(display_format::countText(m_selection.size(),
                                               QStringLiteral("TAREA SELECCIONADA"),
                                               QStringLiteral("TAREAS SELECCIONADAS")));
}
