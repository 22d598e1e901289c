#include "widget_test_support.h"

#include "widgets/wrapping_button.h"

#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

const QString kRow = QStringLiteral(
    "CAMIONETA DOBLE CABINA DE APOYO PARA MANTENIMIENTO DE REDES DE DISTRIBUCIÓN RURAL\n"
    "NO DISPONIBLE · ASIGNADO A CUADRILLA DE MANTENIMIENTO PREVENTIVO DE LA ZONA NORTE");

// A list row as the dialogs build it: flat, left aligned, checkable, with an
// icon, in a window of the given width.
struct RowWindow
{
    QWidget window;
    WrappingButton *row;

    explicit RowWindow(int width)
    {
        useAppTheme();
        auto *column = new QVBoxLayout(&window);
        row = new WrappingButton(kRow);
        row->setObjectName(QStringLiteral("vehicleRow"));
        row->setFlat(true);
        row->setCheckable(true);
        row->setIcon(QIcon(QPixmap(16, 16)));
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px; } "
                                          "QPushButton:checked { font-weight: 800; }"));
        column->addWidget(row);
        column->addStretch(1);
        window.resize(width, 600);
        window.show();
        settle();
    }
};

} // namespace

// At a width one line cannot fill, the row stays inside its window and is as
// tall as its wrapped lines; wider, it needs fewer lines.
TEST(WrappingButton, ItsHeightFollowsItsTextAtANarrowWidth)
{
    RowWindow narrow(300);
    WrappingButton *row = narrow.row;
    EXPECT_EQ(row->text(), kRow);
    EXPECT_LE(row->geometry().right(), narrow.window.width());
    const QStringList lines = row->wrappedText(row->width()).split(QLatin1Char('\n'));
    EXPECT_GT(lines.size(), 4);
    EXPECT_EQ(lines.join(QLatin1Char(' ')).simplified(),
              QString(kRow).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified());
    const QFontMetrics metrics(row->font());
    for (const QString &line : lines)
        EXPECT_LT(metrics.horizontalAdvance(line), row->width()) << line.toStdString();
    EXPECT_GE(row->height(), lines.size() * metrics.height());
    EXPECT_EQ(row->height(), row->heightForWidth(row->width()));

    RowWindow wide(1400);
    EXPECT_EQ(wide.row->wrappedText(wide.row->width()).count(QLatin1Char('\n')), 1);
    EXPECT_LT(wide.row->height(), row->height());
}

// A click anywhere on the row, its last line included, toggles and emits as
// a plain push button does; a disabled row does neither.
TEST(WrappingButton, AClickOnAnyLineEmits)
{
    RowWindow narrow(300);
    WrappingButton *row = narrow.row;
    QSignalSpy clicked(row, &QPushButton::clicked);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() - 8));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(row->isChecked());
    // Checked, the heavier font still fits the lines measured for it.
    settle();
    EXPECT_EQ(row->height(), row->heightForWidth(row->width()));

    row->setEnabled(false);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 10));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(row->isChecked());
}
