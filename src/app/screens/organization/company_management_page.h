#pragma once

#include "models/app_user.h"
#include "models/branch.h"
#include "models/company.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QTabWidget;
class QVBoxLayout;

// What a purge of a company's data ended with: whether it completed, and
// the text to show (the master's message, or why it failed).
struct CompanyPurgeOutcome
{
    bool ok = false;
    QString message;
};

// Purges the company's data through the sync link with the super
// administrator's password; a failure comes back as its message.
QCoro::Task<CompanyPurgeOutcome> purgeCompanyData(QString password, QString companyId);

// One company for the super administrator, in four tabs: its data
// ("EMPRESA"), its branches ("SUCURSALES"), its section administrators
// ("ADMINISTRADORES") and the purge of the whole company ("ZONA CRÍTICA").
// Every change it saves reloads the page and calls `onChanged`; after a
// completed purge the page closes itself.
class CompanyManagementPage : public QWidget
{
    Q_OBJECT
public:
    CompanyManagementPage(const QString &companyId, std::function<void()> onChanged = {},
                          QWidget *parent = nullptr);

    // Reads the company, its branches and its administrators again.
    void reload();

    QString companyId() const { return m_companyId; }
    const std::optional<Company> &company() const { return m_company; }
    QList<Branch> branches() const { return m_branches; }
    QList<AppUser> admins() const { return m_admins; }
    bool isLoading() const { return m_loading; }
    bool isPurging() const { return m_purging; }
    bool isCompact() const { return m_compact; }
    QTabWidget *tabs() const { return m_tabs; }

    // The ids of the active branches among `ids`, in the given order.
    QStringList activeBranchIds(const QStringList &ids) const;
    // The names of the chosen branches in the page's branch order.
    QString branchNames(const QStringList &ids) const;

public slots:
    void editCompany();
    // Without a branch: the creation dialog.
    void editBranch(const std::optional<Branch> &branch);
    void deleteBranch(const Branch &branch);
    void createAdmin();
    void editAdmin(const AppUser &admin);
    void resetAdminPassword(const AppUser &admin);
    void deleteAdmin(const AppUser &admin);
    // The branch choice dialog over `anchor`; `onChosen` runs with the
    // ticked ids in ticking order unless it is cancelled.
    void selectBranches(QWidget *anchor, const QStringList &current,
                        std::function<void(QStringList)> onChosen);
    QCoro::Task<> purgeCompany();

signals:
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    QWidget *titleBar();
    QWidget *infoTab();
    QWidget *branchesTab();
    QWidget *adminsTab();
    QWidget *dangerTab();
    QWidget *tabHeader(const QString &title, const QString &subtitle, const QString &action,
                       const QString &objectName, const QString &icon, std::function<void()> run);
    void changed();
    // False (and the message shown) while a purge runs.
    bool savesAllowed();
    // Asks with a confirm dialog; a yes runs `write` (unless a purge runs),
    // then reloads and shows `done` when given. A failure shows its text.
    void confirmWrite(const QString &title, const QString &text, const QString &yes, bool danger,
                      const QString &objectName, std::function<void()> write,
                      const QString &done = QString());

    QString m_companyId;
    std::function<void()> m_onChanged;
    std::optional<Company> m_company;
    QList<Branch> m_branches;
    QList<AppUser> m_admins;
    bool m_loading = true;
    bool m_purging = false;
    bool m_compact = false;
    int m_tab = 0;

    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    QTabWidget *m_tabs = nullptr;
};
