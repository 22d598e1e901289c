/*
 * Gives the work-order pages a common title bar with a working back button, and a check that lets
 * through just those file paths that lie in the archive.
 */
#include "screens/workorders/work_order_ui.h"

#include "data/local_database.h"
#include "screens/navigation_stack.h"
#include "sync/files/file_archive.h"
#include "widgets/ui_kit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace workOrderUi {

QFrame *appBar(QWidget *page, const QString &title, QHBoxLayout **row)
{
    QHBoxLayout *barRow = nullptr;
    QToolButton *back = nullptr;
    QFrame *bar = ui::appBar(page, &barRow, &back);
    // The handler holds a guarded pointer, which turns null if the page is destroyed before the
    // click.
    QPointer<QWidget> target(page);
    QObject::connect(back, &QToolButton::clicked, bar, [target] {
        if (target)
            closePage(target);
    });
    auto *label = new QLabel(title, bar);
    label->setObjectName(QStringLiteral("pageTitle"));
    label->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 17px;"));
    label->setMinimumWidth(40);
    // With its width hint ignored, a long title cannot force the bar, and so the window, wider.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    barRow->addWidget(label, 1);
    if (row)
        *row = barRow;
    return bar;
}

QString archivedCopy(const QString &path)
{
    // Blank texts and markers are ruled out before the path is tested against the archive.
    if (path.trimmed().isEmpty() || isSyncFileMarker(path) || !isInsideArchive(path))
        return QString();
    return archivedFilePath(path);
}

} // namespace workOrderUi
