#include "screens/workorders/work_order_ui.h"

#include "data/local_database.h"
#include "screens/navigation_stack.h"
#include "services/sync/file_archive.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace workOrderUi {

QFrame *appBar(QWidget *page, const QString &title, QHBoxLayout **row)
{
    auto *bar = new QFrame(page);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setStyleSheet(
        QStringLiteral("QFrame#appBar { background: #FFFEFA; border-bottom: 1px solid #D5E3EF; }"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 6, 16, 6);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setText(QStringLiteral("←"));
    back->setToolTip(QStringLiteral("VOLVER"));
    back->setAutoRaise(true);
    back->setFixedSize(40, 40);
    back->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    QPointer<QWidget> target(page);
    QObject::connect(back, &QToolButton::clicked, bar, [target] {
        if (target)
            closePage(target);
    });
    barRow->addWidget(back);
    auto *label = new QLabel(title, bar);
    label->setObjectName(QStringLiteral("pageTitle"));
    label->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 17px;"));
    label->setMinimumWidth(40);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    barRow->addWidget(label, 1);
    if (row)
        *row = barRow;
    return bar;
}

QString archivedCopy(const QString &path)
{
    if (path.trimmed().isEmpty() || isSyncFileMarker(path) || !isInsideArchive(path))
        return QString();
    return archivedFilePath(path);
}

} // namespace workOrderUi
