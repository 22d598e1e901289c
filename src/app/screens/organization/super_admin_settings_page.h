#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

class QProgressBar;
class QPushButton;

// "CONFIGURACIÓN" of the super administrator: a notice about the built-in
// account and "LIMPIAR TODO", which returns the whole installation to its
// initial state through the sync client's purge.
class SuperAdminSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SuperAdminSettingsPage(std::function<void()> onChanged = {}, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }

public slots:
    QCoro::Task<> cleanAll();

private:
    void setBusy(bool busy);

    std::function<void()> m_onChanged;
    bool m_busy = false;
    QProgressBar *m_progress;
    QPushButton *m_clean;
};
