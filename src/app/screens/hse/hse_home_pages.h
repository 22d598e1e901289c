#pragma once

// The HSE homes: the administrator's overview of the branch's HSE areas and
// records, the coordination home with the count and newest records, and the
// technician's list of work orders open for evidence photos. Each reads its
// lists at a rebuild (one query per list); the coordination home reads only
// when the store was written since its last read. The administrator's list of
// every record builds its cards as it scrolls.

#include "data/sqlite.h"
#include "models/app_user.h"
#include "models/work_order.h"

#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class ScrollBatches;

// The eight HSE areas as tiles: 4 columns from 980 px of width, 2 from 620,
// else 1; every tile 125 px high, 12 px apart both ways. The tiles do nothing.
class HseAreaGrid : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTileHeight = 125;
    static constexpr int kSpacing = 12;

    explicit HseAreaGrid(QWidget *parent = nullptr);

    static int columnsForWidth(int width);
    int columnCount() const { return m_columns; }
    QList<QWidget *> tiles() const { return m_tiles; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    QList<QWidget *> m_tiles;
    int m_columns = 1;
};

// "HSE" of the administrator shell: the area tiles and every live record of
// the branch, or "SIN REGISTROS HSE". Record cards are built as the list
// scrolls into view.
class AdminHsePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCardBatch = 12;

    explicit AdminHsePage(const AppUser &user, QWidget *parent = nullptr);

    void rebuild();

    HseAreaGrid *grid() const { return m_grid; }
    const QList<Row> &records() const { return m_records; }
    int builtCardCount() const;

private:
    AppUser m_user;
    HseAreaGrid *m_grid;
    QVBoxLayout *m_list;
    ScrollBatches *m_batches;
    QList<Row> m_records;
};

// "INICIO" of HSE coordination: the number of live records of the branch and
// the first eight of them.
class HseHomePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kShownRecords = 8;

    explicit HseHomePage(const AppUser &user, QWidget *parent = nullptr);

    // Reads the store again when it was written since the last read.
    void rebuild();

    // The records shown, newest first, and how many the branch holds.
    const QList<Row> &records() const { return m_records; }
    int recordCount() const { return m_count; }

private:
    AppUser m_user;
    QVBoxLayout *m_list;
    QList<Row> m_records;
    int m_count = 0;
    bool m_read = false;
    quint64 m_readAtWrites = 0;
};

// "EVIDENCIAS HSE" of HSE technicians: the work orders the technician takes
// part in; a tap opens the order's page, where the evidence tab loads photos.
class HseOtEvidencePage : public QWidget
{
    Q_OBJECT
public:
    explicit HseOtEvidencePage(const AppUser &user, QWidget *parent = nullptr);

    void rebuild();

    const QList<WorkOrder> &orders() const { return m_orders; }
    // The card of an order, by id (null when not listed).
    QWidget *orderCard(const QString &orderId) const;

private:
    void open(const WorkOrder &order);

    AppUser m_user;
    QVBoxLayout *m_list;
    QList<WorkOrder> m_orders;
};
