#include "widget_test_support.h"

#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <gtest/gtest.h>

// Buttons are pills: Qt draws a corner radius only up to half the height, so the
// theme keeps buttons at least as tall as twice their radius.
TEST(Theme, ButtonsHaveRoundedCorners)
{
    useAppTheme();
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    QList<QPair<QString, QColor>> variants = {{QStringLiteral("filled"), theme::primary},
                                              {QStringLiteral("danger"), theme::error}};
    QList<QPushButton *> buttons;
    for (const auto &variant : variants) {
        auto *button = new QPushButton(QStringLiteral("GUARDAR"));
        button->setProperty("variant", variant.first);
        row->addWidget(button);
        buttons << button;
    }
    window.show();
    settle();
    // Seen through the window: a grab of the button alone fills its corners
    // with its own background.
    const QImage image = window.grab().toImage();
    for (int i = 0; i < buttons.size(); ++i) {
        QPushButton *button = buttons.at(i);
        EXPECT_GE(button->height(), 36);
        const QPoint origin = button->geometry().topLeft();
        const QColor fill = variants.at(i).second;
        EXPECT_EQ(image.pixelColor(origin + QPoint(button->width() / 2, 3)).rgb(), fill.rgb());
        EXPECT_NE(image.pixelColor(origin + QPoint(1, 1)).rgb(), fill.rgb())
            << variants.at(i).first.toStdString();
    }
}

// A long item no longer sets the width of a form: the combo box keeps a short
// least width, its tooltip holds the whole chosen text and its popup opens as
// wide as the longest item. A box the page sized itself is left as it is.
TEST(Theme, ComboBoxesTakeAShortWidthAndShowTheWholeItem)
{
    useAppTheme();
    const QString longName = QStringLiteral("SUPERVISOR DE MANTENIMIENTO DE REDES DE DISTRIBUCIÓN "
                                            "ELÉCTRICA RURAL Y URBANA DEL ORIENTE");
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *fitted = new QComboBox;
    fitted->addItems({QStringLiteral("LINIERO"), longName});
    auto *sized = new QComboBox;
    sized->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    sized->addItem(longName);
    row->addWidget(fitted);
    row->addWidget(sized);
    window.show();
    settle();

    const int longWidth = fitted->fontMetrics().horizontalAdvance(longName);
    EXPECT_LT(fitted->minimumSizeHint().width(), longWidth / 2);
    EXPECT_GT(sized->minimumSizeHint().width(), longWidth);
    EXPECT_EQ(fitted->toolTip(), QStringLiteral("LINIERO"));
    fitted->setCurrentIndex(1);
    EXPECT_EQ(fitted->toolTip(), longName);
    fitted->setToolTip(QStringLiteral("CARGO DEL TRABAJADOR"));
    fitted->setCurrentIndex(0);
    EXPECT_EQ(fitted->toolTip(), QStringLiteral("CARGO DEL TRABAJADOR"));

    fitted->showPopup();
    settle();
    EXPECT_GT(fitted->view()->width(), longWidth);
    fitted->hidePopup();
}
