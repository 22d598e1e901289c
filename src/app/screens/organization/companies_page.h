#pragma once

#include "models/company.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>

class QGridLayout;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class SectionHeader;

// "EMPRESAS": every company as a card with its branch and administrator
// counts, the creation dialog, the way into a company's management page and
// the removal of a company with everything under it.
class CompaniesPage : public QWidget
{
    Q_OBJECT
public:
    explicit CompaniesPage(std::function<void()> onDataChanged = {}, QWidget *parent = nullptr);

    // Reads the companies and their counts again.
    void reload();
    // Reads them again and shows them only when they changed (no loading
    // ring, nothing rebuilt otherwise).
    void reloadIfChanged();

    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    QString error() const { return m_error; }
    QList<Company> companies() const { return m_companies; }
    int branchCount(const QString &companyId) const { return m_branchCounts.value(companyId); }
    int adminCount(const QString &companyId) const { return m_adminCounts.value(companyId); }
    // The grid's column count and card height for the present width.
    int columnCount() const { return m_columns; }
    int cardHeight() const { return m_cardHeight; }

    // Grid geometry for a grid `width` pixels wide.
    static int columnsFor(int width);
    static int cardHeightFor(int width);

public slots:
    void createCompany();
    void openCompany(const QString &companyId);
    QCoro::Task<> purgeCompany(const QString &companyId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void renderGrid();
    QWidget *companyCard(const Company &company);
    void setBusy(bool busy);
    int gridWidth() const;

    std::function<void()> m_onDataChanged;
    QList<Company> m_companies;
    QHash<QString, int> m_branchCounts;
    QHash<QString, int> m_adminCounts;
    bool m_loading = true;
    bool m_busy = false;
    QString m_error;
    int m_columns = 0;
    int m_cardHeight = 0;

    QProgressBar *m_progress;
    QPushButton *m_create;
    SectionHeader *m_header;
    QVBoxLayout *m_bodyLayout;
    QWidget *m_body = nullptr;
    QGridLayout *m_grid = nullptr;
    QList<QWidget *> m_cards;
};
