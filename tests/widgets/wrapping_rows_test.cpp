#include "widget_test_support.h"

#include "widgets/wrapping_rows.h"

#include <QListWidget>
#include <QStyle>
#include <gtest/gtest.h>

// A wrapped list's rows are tall enough to tap and to hold their check box
// whole; a long text wraps onto more lines inside the list's width.
TEST(WrappingRowsTest, RowsAreTallEnoughForTheirCheckBoxAndWrap)
{
    useAppTheme();
    QListWidget list;
    wrapListRows(&list);
    list.resize(300, 400);
    for (const QString &text : {QStringLiteral("ANA PÉREZ — SOLDADOR"),
                                QStringLiteral("MARÍA FERNANDA DE LOS ÁNGELES RODRÍGUEZ VILLAMIZAR — "
                                               "LINIERO ELECTRICISTA DE REDES DE DISTRIBUCIÓN")}) {
        auto *item = new QListWidgetItem(text, &list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    list.show();
    settle();
    const int indicator = list.style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, &list);
    const QRect first = list.visualItemRect(list.item(0));
    const QRect second = list.visualItemRect(list.item(1));
    EXPECT_GE(first.height(), 40);
    EXPECT_GE(first.height(), indicator + 8);
    EXPECT_GT(second.height(), first.height());
    EXPECT_LE(second.right(), list.viewport()->width());
}
