#include "widgets/theme.h"

#include "widgets/plain_text_labels.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace theme {

QString styleSheet()
{
    return QStringLiteral(R"(
QWidget#page, QWidget[page="true"] { background: #F4F8FB; }
QFrame[card="true"] { background: #FFFEFA; border: 1px solid #D5E3EF; border-radius: 14px; }
QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit {
    background: #FBFDFE; border: 1px solid #9CB6CA; border-radius: 12px; padding: 8px 10px; color: #1E2A35;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus { border: 2px solid #356F9F; }
QPushButton { border-radius: 18px; padding: 8px 18px; min-height: 22px; font-weight: 600; }
QPushButton[variant="filled"] { background: #356F9F; color: white; border: none; }
QPushButton[variant="filled"]:disabled { background: #C7D9E7; color: #6D8293; }
QPushButton[variant="danger"] { background: #BA1A1A; color: white; border: none; }
QPushButton[variant="danger"]:disabled { background: #C7D9E7; color: #6D8293; }
QPushButton[variant="outlined"] { background: transparent; color: #356F9F; border: 1px solid #9CB6CA; }
QPushButton[variant="text"] { background: transparent; color: #356F9F; border: none; }
QPushButton[variant="outlined"]:disabled, QPushButton[variant="text"]:disabled { color: #6D8293; }
QLabel[role="headline"] { font-size: 22px; font-weight: 800; color: #1E2A35; }
QLabel[role="title"] { font-size: 16px; font-weight: 700; color: #1E2A35; }
QLabel[role="muted"] { color: #5F6F7D; }
QLabel[role="error"] { color: #BA1A1A; font-weight: 700; }
QFrame[snackBar="true"] { background: #234F73; border-radius: 10px; }
QFrame[snackBar="true"] QLabel { color: white; }
)");
}

void apply(QApplication &application)
{
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Colombia));
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette palette;
    palette.setColor(QPalette::Window, pageBackground);
    palette.setColor(QPalette::WindowText, onSurface);
    palette.setColor(QPalette::Base, inputFill);
    palette.setColor(QPalette::AlternateBase, surface);
    palette.setColor(QPalette::Text, onSurface);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, primary);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, onPrimary);
    palette.setColor(QPalette::ToolTipBase, snackBar);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Link, primary);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    application.setPalette(palette);
    application.setStyleSheet(styleSheet());
    plainTextLabels::install(application);
}

void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace theme
