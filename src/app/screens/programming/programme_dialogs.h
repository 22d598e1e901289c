#pragma once

#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QString>

class QComboBox;
class QPlainTextEdit;

// The dialogs of the programming page. Each is opened without blocking
// (openDialog) and answers through its result code.
namespace programmeDialogs {

// "PROGRAMACIÓN ANTERIOR DISPONIBLE": 0 cancel, 1 do not copy, 2 copy.
enum CopyAnswer { CopyCancelled = 0, CopyDeclined = 1, CopyAccepted = 2 };
OverlayDialog *copyOffer(QWidget *anchor, const QString &referenceDay, const QString &day);

// "TIPO DE PROGRAMACIÓN": 0 cancel, 1 extraordinary, 2 normal.
enum ModeAnswer { ModeCancelled = 0, ModeExtraordinary = 1, ModeNormal = 2 };
OverlayDialog *modeChoice(QWidget *anchor, const QString &hoursText, bool workingDay);

} // namespace programmeDialogs

// "NOVEDAD · <name>": the reason (PERMISO first) and an optional remark.
class ProgramAbsenceDialog : public FormDialog
{
    Q_OBJECT
public:
    static const QStringList &reasons();
    ProgramAbsenceDialog(QWidget *anchor, const QString &workerName);
    QString reason() const;
    // Trimmed; empty when nothing was typed.
    QString remark() const;

private:
    QComboBox *m_reason;
    QPlainTextEdit *m_remark;
};
