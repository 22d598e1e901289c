#pragma once

#include "widgets/overlay_dialog.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace activityScope {

// A whole number typed in an input: the trimmed text read as a decimal integer
// with an optional sign. Anything else, and numbers of more than 15 digits
// (far beyond any percent), is no number.
std::optional<qint64> wholeNumber(const QString &text);

// A percent for people: whole values without decimals, others with one
// decimal (the double's exact value rounded, a tie away from zero), then "%".
QString percentText(double value);

// Σ weight × executed over the rows, kept whole, then divided by 100 once, so
// whole totals stay whole (6·94 + 90·59 + 3·2 + 1·20 = 5,900 → 59).
// A row without an executed percent adds nothing.
double weightedProgress(const QList<QPair<qint64, std::optional<qint64>>> &rows);

// A stored weight or percent cut to a whole number (0 when it is none).
qint64 storedWeight(const QVariant &value);

} // namespace activityScope

// One activity of the scope as the dialog closes with it.
struct ActivityScopeItemInput
{
    QString id; // empty for an activity added in the dialog
    QString description;
    int weightPercent = 0;
};

// The leader splits the work of an order into activities and states how much
// of the whole each one is worth; the weights must sum to exactly 100.
// Writes nothing: the page hands the result to the store.
class ActivityScopeDialog : public OverlayDialog
{
    Q_OBJECT
public:
    // `items`: the order's active scope items (id, description, weight_percent).
    ActivityScopeDialog(QWidget *anchor, const QList<QVariantMap> &items);

    int rowCount() const { return m_rows.size(); }
    QLineEdit *descriptionInput(int index) const;
    QLineEdit *weightInput(int index) const;
    qint64 totalWeight() const;
    QString totalText() const;
    QString errorText() const;
    QList<ActivityScopeItemInput> result() const { return m_result; }

    void addRow();
    void removeRow(int index);
    void save();

    // Shows the dialog and waits; nothing when cancelled.
    static std::optional<QList<ActivityScopeItemInput>> ask(QWidget *anchor,
                                                            const QList<QVariantMap> &items);

private:
    struct Line
    {
        QString id;
        QWidget *widget = nullptr;
        QLabel *title = nullptr;
        QLineEdit *description = nullptr;
        QLineEdit *weight = nullptr;
    };
    void appendLine(const QString &id, const QString &description, const QString &weight);
    // "ACTIVIDAD 1", "ACTIVIDAD 2"… in the rows' order.
    void numberLines();
    void setError(const QString &text);
    void refreshTotal();

    QList<Line> m_rows;
    QVBoxLayout *m_lines = nullptr;
    QLabel *m_total = nullptr;
    QLabel *m_error = nullptr;
    QList<ActivityScopeItemInput> m_result;
};

// The leader states, per activity, the accumulated percent executed; the
// dialog shows each activity's contribution and the weighted total live.
class ActivityProgressDialog : public OverlayDialog
{
    Q_OBJECT
public:
    ActivityProgressDialog(QWidget *anchor, const QList<QVariantMap> &items);

    int rowCount() const { return m_rows.size(); }
    QLineEdit *executedInput(int index) const;
    QString contributionText(int index) const;
    QString totalText() const;
    double weightedProgress() const;
    QString errorText() const;
    QMap<QString, int> result() const { return m_result; }

    void save();

    static std::optional<QMap<QString, int>> ask(QWidget *anchor,
                                                 const QList<QVariantMap> &items);

private:
    struct Line
    {
        QString id;
        qint64 weight = 0;
        QLineEdit *executed = nullptr;
        QLabel *contribution = nullptr;
    };
    void setError(const QString &text);
    void refreshTotals();

    QList<Line> m_rows;
    QLabel *m_total = nullptr;
    QLabel *m_error = nullptr;
    QMap<QString, int> m_result;
};
