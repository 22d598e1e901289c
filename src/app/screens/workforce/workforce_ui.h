#pragma once

#include <QString>
#include <QStringList>

#include <exception>

class QLabel;
class QPushButton;
class QWidget;
class SnackBar;

// Small widgets and helpers the workforce pages share.
namespace workforceUi {

// A snack bar on a red background, for failures.
SnackBar *showError(QWidget *anchor, const QString &message);

// The text of a failure with its kind ("Bad state: ", "Invalid argument(s): ")
// in front, as the quick worker import lists refused rows.
QString withKind(const std::exception &error);

// A dialog listing the lines of an import that were not written, separated by
// empty lines, with the single button "CERRAR". Waits until it is closed.
void showNotImported(QWidget *anchor, const QStringList &lines, int width);

QPushButton *filledButton(const QString &text, QWidget *parent = nullptr);
QPushButton *outlinedButton(const QString &text, QWidget *parent = nullptr);
QLabel *heading(const QString &text, QWidget *parent = nullptr);
QLabel *note(const QString &text, QWidget *parent = nullptr);

} // namespace workforceUi
