#include "widget_test_support.h"

#include "widgets/tap_card.h"
#include "widgets/text_dialog.h"
#include "widgets/ui_kit.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// A card runs its action on a click inside it, not on a press that is
// released outside or on another button.
TEST(TapCard, RunsItsActionOnAClickInside)
{
    int taps = 0;
    QWidget window;
    window.resize(300, 200);
    auto *card = new TapCard([&taps] { ++taps; }, &window);
    card->setGeometry(10, 10, 200, 80);
    window.show();
    settle();
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(taps, 1);
    QTest::mouseClick(card, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(taps, 1);
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(250, 20));
    EXPECT_EQ(taps, 1);
    card->tap();
    EXPECT_EQ(taps, 2);
}

// The dialog shows its title and the whole text as written, wrapped inside
// the window and scrolling when long; "CERRAR" closes it.
TEST(TextDialog, ShowsTheWholeTextWrappedAndClosesWithCerrar)
{
    useAppTheme();
    QWidget window;
    window.resize(520, 700);
    window.show();
    settle();
    QStringList lines;
    for (int i = 1; i <= 60; ++i)
        lines << QStringLiteral("FILA %1: <b>CÉDULA</b> REPETIDA EN EL ARCHIVO DE TRABAJADORES").arg(i);
    const QString text = lines.join(QStringLiteral("\n\n"));
    TextDialog dialog(&window, QStringLiteral("FILAS NO IMPORTADAS"), text, 760);
    dialog.open();
    settle();
    EXPECT_EQ(dialog.titleLabel()->text(), QStringLiteral("FILAS NO IMPORTADAS"));
    EXPECT_EQ(dialog.textLabel()->text(), text);
    EXPECT_EQ(dialog.textLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog.textLabel()->wordWrap());
    EXPECT_TRUE(dialog.textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Inside the 520 px window, and the long text scrolls within its area.
    const QRect card(dialog.panel()->mapTo(&window, QPoint(0, 0)), dialog.panel()->size());
    EXPECT_TRUE(window.rect().contains(card)) << card.width() << "x" << card.height();
    auto *scroll = dialog.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_LE(dialog.textLabel()->width(), scroll->viewport()->width());
    EXPECT_GT(dialog.textLabel()->height(), scroll->viewport()->height());

    EXPECT_EQ(dialog.closeButton()->text(), QStringLiteral("CERRAR"));
    QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

// Every chip, made by the kit or painted in its look in other colours, draws
// its text clear of its rounded ends, and its ends are rounded.
TEST(Chip, TextStaysClearOfTheRoundedEnds)
{
    useAppTheme();
    QWidget window;
    window.setStyleSheet(QStringLiteral("background: white;"));
    auto *column = new QVBoxLayout(&window);
    QLabel *plain = ui::chip(QStringLiteral("ACTIVO"), QStringLiteral("plainChip"), QString(), &window);
    QLabel *withIcon = ui::chip(QStringLiteral("ACTIVO"), QStringLiteral("iconChip"), QStringLiteral("check"), &window);
    auto *painted = new QLabel(QStringLiteral("ENTREGADO · ESPERANDO FIRMA"), &window);
    ui::paintChip(painted, QColor(0xDF, 0xF3, 0xE6), QColor(0x1E, 0x2A, 0x35));
    for (QLabel *chip : {plain, withIcon, painted})
        column->addWidget(chip, 0, Qt::AlignLeft);
    window.show();
    settle();
    constexpr int radius = 12;
    // The text's ink lies past the curve of each end, with room to spare.
    constexpr int clearance = radius + 4;
    for (QLabel *chip : {plain, withIcon, painted}) {
        // As drawn in the window, over what lies behind it.
        const QImage image = window.grab(chip->geometry()).toImage();
        const QColor background = image.pixelColor(image.width() / 2, 2);
        const auto ink = [&](int x, int y) {
            const QColor c = image.pixelColor(x, y);
            return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                       + std::abs(c.blue() - background.blue())
                   > 120;
        };
        int first = image.width();
        int last = -1;
        for (int y = 3; y < image.height() - 3; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (ink(x, y)) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        const QString name = chip->objectName().isEmpty() ? chip->text() : chip->objectName();
        ASSERT_GE(last, 0) << name.toStdString();
        // Twice the radius high at least: a lower one is drawn with square corners.
        EXPECT_GE(chip->height(), 2 * radius) << name.toStdString();
        EXPECT_NE(image.pixelColor(0, 0), background) << name.toStdString() << ": square corner";
        if (chip != withIcon)
            EXPECT_GE(first, clearance) << name.toStdString() << ": text too close to the rounded start";
        EXPECT_LE(last, image.width() - 1 - clearance) << name.toStdString() << ": text too close to the rounded end";
    }
}
