#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

// A row of a people table: the person's name, the role shown beside it, and
// whether the row is marked (a leader, the user): tinted, the name heavier.
struct PeopleTableRow
{
    QString name;
    QString role;
    bool marked = false;
};

// The people of a crew in two columns, NOMBRE and CARGO (1.4 : 1), under a
// shaded header, a rule under every row; texts wrap at word boundaries (a
// word wider than its column is broken). One widget paints every cell: a
// card with forty people makes one widget, not eighty labels each styled
// apart. Rows are shown in the order given.
class PeopleTable : public QWidget
{
    Q_OBJECT
public:
    explicit PeopleTable(const QList<PeopleTableRow> &rows, QWidget *parent = nullptr);

    const QList<PeopleTableRow> &rows() const { return m_rows; }
    // The header's titles, then each row's name and role, as drawn.
    QStringList texts() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The width of the name column at a table width (the role takes the rest).
    static int nameWidth(int width);
    int rowHeight(const QString &name, const QString &role, bool heavy, int width) const;
    QFont cellFont(bool heavy) const;

    QList<PeopleTableRow> m_rows;
    mutable QHash<int, int> m_heights;
};
