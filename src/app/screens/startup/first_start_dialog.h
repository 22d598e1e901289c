#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// The dialog of a first start, before anything is written: it shows the
// super-administrator password generated for this installation (the only time
// it is shown) and, on a fresh installation, asks whether this installation is
// the master ("SÍ" preselected, "NO" once the installation answered NO). Accepted: the start
// carries on with nodeMode(); rejected (CANCELAR or closing it): the start ends and nothing is
// kept.
class FirstStartDialog : public QDialog
{
    Q_OBJECT
public:
    // `password` empty: no password shown; `askMaster` false: no question.
    FirstStartDialog(const QString &login, const QString &password, bool askMaster,
                     QWidget *parent = nullptr);

    // The answer preselected: "SÍ" (true, the default) or "NO".
    void preselectMaster(bool master);
    // The master already runs on this machine as a service (of another
    // account): says so and how this window joins it, and preselects "NO".
    void tellMasterServiceRuns();

    // "SERVER" or "CLIENT" as answered; empty when the question was not asked.
    QString nodeMode() const;

    QLineEdit *passwordField() const { return m_password; }
    QRadioButton *masterYes() const { return m_yes; }
    QRadioButton *masterNo() const { return m_no; }
    QPushButton *continueButton() const { return m_continue; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QLineEdit *m_password = nullptr;
    QRadioButton *m_yes = nullptr;
    QRadioButton *m_no = nullptr;
    QPushButton *m_continue = nullptr;
    QPushButton *m_cancel = nullptr;
    QVBoxLayout *m_layout = nullptr;
    int m_questionAt = -1; // where the question stands in m_layout
};
