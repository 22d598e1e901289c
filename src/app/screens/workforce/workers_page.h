#pragma once

#include "models/app_user.h"
#include "models/worker_details.h"
#include "models/worker_observation.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QBoxLayout;
struct WorkerExcelImport;

// The administrator's "PERSONAL": the workers of his branch with a search, a
// filter for retired workers, password reset, retirement, the inbox of the
// observations workers send about their own data and the quick import of
// workers from Excel.
class WorkersPage : public QWidget
{
    Q_OBJECT
public:
    WorkersPage(const AppUser &user, std::function<void()> onChanged, QWidget *parent = nullptr);

    // Re-reads the workers and shows them.
    void reload();
    bool isQuickImporting() const { return m_quickImporting; }
    const QList<WorkerDetails> &workers() const { return m_workers; }
    // The workers the search and the filter leave, in list order.
    QList<WorkerDetails> shownWorkers() const;
    // Worker cards made so far (they are made as the list scrolls).
    int builtCards() const { return m_built; }

    // Page actions, public so that tests can drive them.
    void retire(const WorkerDetails &worker);
    void resetPassword(const WorkerDetails &worker);
    void showObservations();
    void quickAdd();
    void openForm(const std::optional<WorkerDetails> &worker = std::nullopt);

    // "#RRGGBB" or "RRGGBB" as a colour; anything else gives the fallback.
    static QColor roleColor(const QString &hex, const QColor &fallback = QColor(0x4F, 0x86, 0xBA));
    // The colour at 16 % over white.
    static QColor softRoleColor(const QColor &color);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildList();
    void changed();
    void updateObservationsButton();
    void applyQuickImport(const WorkerExcelImport &result);
    QWidget *workerCard(const WorkerDetails &worker);
    void buildMoreCards();

    AppUser m_user;
    std::function<void()> m_onChanged;
    QList<WorkerDetails> m_workers;
    QList<WorkerDetails> m_shown; // after the search and the filter
    int m_built = 0;              // cards made so far, from the top of m_shown
    bool m_quickImporting = false;
    bool m_attendedInInbox = false;

    QPushButton *m_observationsButton = nullptr;
    QPushButton *m_quickButton = nullptr;
    QPushButton *m_newButton = nullptr;
    QLineEdit *m_search = nullptr;
    QCheckBox *m_showRetired = nullptr;
    QBoxLayout *m_searchRow = nullptr;
    QBoxLayout *m_buttonRow = nullptr;
    QVBoxLayout *m_list = nullptr;
};
