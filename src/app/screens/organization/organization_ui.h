#pragma once

#include "widgets/overlay_dialog.h"

#include <QFrame>
#include <QString>

#include <exception>
#include <functional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// Helpers the organisation pages share: the text of a failure, cards, chips,
// buttons, and the two dialog frames (a form and a yes/no question).
namespace orgUi {

// What a page shows for a failure: its message without a kind label.
QString cleanError(const std::exception &error);

// The refusal of a save made while a purge runs: a linked client replaces
// its whole copy at the end of a purge, so the save would be lost.
inline const QString kWaitForPurge = QStringLiteral("ESPERA A QUE TERMINE LA LIMPIEZA.");
// Whether a purge of the sync client is running.
bool purgeRunning();

QPushButton *button(const QString &text, const QString &variant, const QString &objectName,
                    const QString &icon = QString(), QWidget *parent = nullptr);
QFrame *card(const QString &objectName, QWidget *parent = nullptr);
// A page's top bar ("appBar"): the pale ground with its bottom line and the
// "←" back button ("backButton", "VOLVER"), so far alone in `*row`, whose
// right margin is `rightMargin`. The caller connects `*back`.
QFrame *appBar(QWidget *parent, QHBoxLayout **row, QToolButton **back, int rightMargin = 16);
QLabel *text(const QString &content, const QString &role, const QString &objectName,
             QWidget *parent = nullptr);
// A rounded label; `icon` may be empty.
QLabel *chip(const QString &content, const QString &objectName, const QString &icon = QString(),
             QWidget *parent = nullptr);
// A pale disc holding an icon.
QLabel *avatar(const QString &icon, int size, QWidget *parent = nullptr);
// A scroll area without frame whose content stretches to its width.
QScrollArea *scrollArea(QWidget *content, QWidget *parent = nullptr);
// A snack bar over the window of `anchor`, in the error colour when `error`.
void showSnack(QWidget *anchor, const QString &message, bool error = false);
// An on/off switch with its label.
QCheckBox *switchBox(const QString &label, bool on, const QString &objectName,
                     QWidget *parent = nullptr);

} // namespace orgUi

// A form in a dialog: a title, labelled fields one under the other, a red
// error line and "CANCELAR" beside the accepting button. The accepting button
// runs `onAccept`, which closes the dialog by returning true or leaves it open
// (after setError) by returning false. A tap outside cancels.
class FormDialog : public OverlayDialog
{
    Q_OBJECT
public:
    FormDialog(QWidget *anchor, const QString &title, int width, const QString &acceptLabel,
               const QString &objectName);

    // Adds a label above `field`; returns the field.
    QWidget *addField(const QString &label, QWidget *field, const QString &hint = QString());
    // A read-only value in bold.
    void addReadOnly(const QString &label, const QString &value);
    void addWidget(QWidget *widget);

    void setError(const QString &error);
    QString error() const { return m_error; }
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *cancelButton() const { return m_cancel; }

    std::function<bool()> onAccept;

public slots:
    void tryAccept();

protected:
    QRect panelGeometry() const override;

private:
    int m_width;
    QWidget *m_fieldsWidget;
    QVBoxLayout *m_fields;
    QLabel *m_errorLabel;
    QPushButton *m_accept;
    QPushButton *m_cancel;
    QString m_error;
};

// A question with "CANCELAR" and a confirming button; accepted means yes.
class ConfirmDialog : public OverlayDialog
{
    Q_OBJECT
public:
    ConfirmDialog(QWidget *anchor, const QString &title, const QString &message,
                  const QString &confirmLabel, bool danger, const QString &objectName);

    QPushButton *confirmButton() const { return m_confirm; }

private:
    QPushButton *m_confirm;
};

// Opens the dialog without blocking and runs `onFinished` with its result once
// it has closed; the dialog deletes itself afterwards.
void openDialog(QDialog *dialog, std::function<void(int)> onFinished);
