#pragma once

#include "widgets/overlay_dialog.h"

#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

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

private:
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
