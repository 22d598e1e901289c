#pragma once

// Small building blocks of the warehouse request screens: how quantities,
// request dates and times read, the labelled value of a remission, the
// read-only table of request lines and the delivery-evidence line.

#include "models/warehouse_request.h"
#include "models/warehouse_request_item.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QTableWidget;

namespace remissionText {

// A quantity as stored (display_format): 3 -> "3", 2.125 -> "2.125".
QString quantity(double value);
// The kind of a line in a table: "HERRAMIENTA", "EQUIPO", "TIPO DE EQUIPO",
// else "CONSUMIBLE".
QString lineKind(const QString &itemType);
// "FECHA" of a request: its request date, else the first ten characters of
// its creation time; DD/MM/YYYY when the trimmed text begins with a
// YYYY-MM-DD date, else the trimmed text.
QString requestDate(const WarehouseRequest &request);
// "HORA" of a request: its request time, else the local HH:MM of its creation
// time; "--:--" when that is not a readable time stamp.
QString requestTime(const WarehouseRequest &request);
// A stored time stamp as a local date-time; invalid when unreadable.
QDateTime readTimestamp(const QString &text);

} // namespace remissionText

class ConfirmDialog;

// Small widget helpers of the remission screens.
namespace remissionUi {

// A word-wrapped label with an object name and an optional style sheet.
QLabel *label(const QString &name, const QString &style, QWidget *parent);
// Sets the text only when it changed (a refresh must not relayout for nothing).
void setText(QLabel *label, const QString &text);
// The same, and the label is shown only while its text is not empty.
void setShownText(QLabel *label, const QString &text);
// A yes/no question whose cancelling button reads "ATRÁS".
ConfirmDialog *backQuestion(QWidget *anchor, const QString &title, const QString &message,
                            const QString &confirmLabel, bool danger, const QString &objectName);

} // namespace remissionUi

// A label in heavy type followed by ": " and the value, on one line between
// 140 and 420 wide.
class RemissionInfo : public QWidget
{
    Q_OBJECT
public:
    RemissionInfo(const QString &label, const QString &value, QWidget *parent = nullptr);

    void setValue(const QString &value);
    QString label() const { return m_label; }
    QString value() const { return m_value; }
    // The whole line as shown ("FECHA: 02/03/2026").
    QString text() const;

    // On one line as wide as it reads, neither wrapped nor held to the
    // 140–420 width: a short value (a number, a date, a time).
    void setShort();
    // The free text of a row of values: it wraps, and takes what width the
    // row leaves it.
    void setFreeText();

private:
    QString m_label;
    QString m_value;
    QLabel *m_text;
};

class QBoxLayout;

// The values heading a remission: the short ones on one line, side by side,
// and the free text (the activity) beside them taking the rest of the width;
// where that rest would be narrower than kFreeTextFloor the free text goes
// under them, as wide as the row.
class RemissionInfoRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFreeTextFloor = 280;
    static constexpr int kSpacing = 18;

    RemissionInfoRow(const QList<RemissionInfo *> &shortValues, RemissionInfo *freeText,
                     QWidget *parent = nullptr);

    // Whether the free text lies under the short values.
    bool isStacked() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QBoxLayout *m_layout;
    QWidget *m_shortValues;
};

// The read-only table of request lines: "HORA PEDIDO" (the request time) or
// "TIPO" first, then "CÓDIGO", "DESCRIPCIÓN", "UNIDAD", "CANT. SOLICITADA" and
// "CANT. ENTREGADA", each as wide as what it holds and the description taking
// the rest (listTable), scrolling sideways only where even the least widths
// do not fit. setLines() rewrites the cells in place.
class WarehouseOrderItemsTable : public QWidget
{
    Q_OBJECT
public:
    explicit WarehouseOrderItemsTable(const QList<WarehouseRequestItem> &lines,
                                      const QString &requestTime = QString(),
                                      QWidget *parent = nullptr);

    void setLines(const QList<WarehouseRequestItem> &lines, const QString &requestTime = QString());
    // The text of a cell; row -1 is the header.
    QString cell(int row, int column) const;
    int rowCount() const;
    QTableWidget *table() const { return m_table; }

private:
    void setCell(int row, int column, const QString &text);
    void fitHeight();

    QTableWidget *m_table;
};

// The delivery evidence of a remission from the row's path: blank
// "EVIDENCIA: PENDIENTE"; a sync marker "EVIDENCIA: REGISTRADA · PENDIENTE DE
// DESCARGA LOCAL"; a path that is not an existing file inside the file
// archive "EVIDENCIA: REGISTRADA"; an archived photo as an 82 × 62 thumbnail
// beside "EVIDENCIA FOTOGRÁFICA DE LA ENTREGA". The path comes from rows a
// peer may have written, so only archived files are ever read.
class DeliveryEvidenceLine : public QWidget
{
    Q_OBJECT
public:
    enum class State { Pending, Marker, Missing, Present };

    explicit DeliveryEvidenceLine(const QString &path = QString(), QWidget *parent = nullptr);

    // Re-reads the file only when the path or the file's time changed.
    void setPath(const QString &path);
    State state() const { return m_state; }
    QString text() const;
    bool hasThumbnail() const;

    static State stateOf(const QString &path);

private:
    QString m_path;
    QString m_fileStamp;
    State m_state = State::Pending;
    QLabel *m_thumbnail;
    QLabel *m_text;
};
