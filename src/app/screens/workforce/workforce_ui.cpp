/*
 * Builds labels and buttons in one look and shows failures, either as a passing bar or as a dialog
 * that blocks. The functions keep no state between calls. The dialog uses the heading and button
 * helpers below it, and widgets given a parent are deleted with that parent.
 */
#include "screens/workforce/workforce_ui.h"

#include "data/errors.h"
#include "widgets/overlay_dialog.h"
#include "widgets/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <stdexcept>

namespace workforceUi {

// The style sheet reaches the bar through its object name, snackBar. When no bar is made the null
// is passed on, so callers must test the result before using it.
SnackBar *showError(QWidget *anchor, const QString &message)
{
    SnackBar *bar = SnackBar::show(anchor, message);
    if (bar)
        bar->setStyleSheet(
            QStringLiteral("QFrame#snackBar { background: #D32F2F; border-radius: 10px; }"));
    return bar;
}

// The dynamic type decides the prefix, and RuleError is tested first. An std::invalid_argument
// holding X gives "Invalid argument(s): X"; a type that matches neither gives the bare text.
QString withKind(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what());
    if (dynamic_cast<const RuleError *>(&error))
        return QStringLiteral("Bad state: ") + text;
    if (dynamic_cast<const std::invalid_argument *>(&error))
        return QStringLiteral("Invalid argument(s): ") + text;
    return text;
}

void showNotImported(QWidget *anchor, const QStringList &lines, int width)
{
    OverlayDialog dialog(anchor);
    dialog.setObjectName(QStringLiteral("notImportedDialog"));
    QVBoxLayout *content = dialog.contentLayout();
    content->addWidget(heading(QStringLiteral("FILAS NO IMPORTADAS"), &dialog));
    auto *text = new QLabel(lines.join(QStringLiteral("\n\n")));
    text->setObjectName(QStringLiteral("notImportedText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setFixedWidth(width);
    auto *scroll = new QScrollArea(&dialog);
    // The scroll area takes ownership of the label, which is why the label was made without a
    // parent.
    scroll->setWidget(text);
    scroll->setWidgetResizable(false);
    scroll->setFrameShape(QFrame::NoFrame);
    // The 20 extra pixels leave room beside the text for the vertical scroll bar: a width of 500
    // gives 520.
    scroll->setMinimumWidth(width + 20);
    scroll->setMaximumHeight(420);
    content->addWidget(scroll);
    auto *close = filledButton(QStringLiteral("CERRAR"), &dialog);
    close->setObjectName(QStringLiteral("closeNotImported"));
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    content->addLayout(row);
    dialog.exec();
}

QPushButton *filledButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("variant", QStringLiteral("filled"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *outlinedButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("variant", QStringLiteral("outlined"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 16px; color: #1E2A35;"));
    return label;
}

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 12px; color: #5F6F7D;"));
    return label;
}

} // namespace workforceUi
