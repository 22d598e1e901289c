#pragma once

#include "models/app_user.h"
#include "widgets/overlay_dialog.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

// Lets a person report a wrong datum of their record: one upper-case text,
// refused while blank. Closes with the trimmed text.
class ObservationDialog : public OverlayDialog
{
    Q_OBJECT
public:
    explicit ObservationDialog(QWidget *anchor);

    QPlainTextEdit *textInput() const { return m_text; }
    QString errorText() const;
    QString observation() const { return m_observation; }
    void send();

private:
    QPlainTextEdit *m_text;
    QLabel *m_error;
    QString m_observation;
};

// "MI INFORMACIÓN": the signed-in person's own record, read-only, and the
// way to report wrong data as a worker observation. Built anew at every
// shell refresh.
class WorkerProfilePage : public QWidget
{
    Q_OBJECT
public:
    explicit WorkerProfilePage(const AppUser &user, QWidget *parent = nullptr);

    // The 17 rows of the record as (label, value).
    static QList<QPair<QString, QString>> recordRows(const AppUser &person);

    // Opens the observation dialog; a sent text becomes an observation.
    void observe();
    ObservationDialog *observationDialog() const { return m_dialog; }

private:
    void store(const QString &text);

    AppUser m_user;
    QPointer<ObservationDialog> m_dialog;
};
