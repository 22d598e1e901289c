#pragma once

#include <QFrame>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>

// A read-only form field that shows the current choice and reports a tap:
// pages open showPickerSheet from `tapped` and store the result. A value that is
// null or blank after trimming shows "SELECCIONAR" in grey; any other value is
// shown unchanged.
class PickerField : public QFrame
{
    Q_OBJECT
public:
    explicit PickerField(const QString &label, const QString &value = QString(),
                         QWidget *parent = nullptr);

    QString label() const { return m_label; }
    QString value() const { return m_value; }
    void setValue(const QString &value);
    // What the field shows: the value, or "SELECCIONAR" without one.
    QString displayText() const;
    bool hasValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The height it asks for: a line edit's without a floating label.
    int fieldHeight() const;

signals:
    void tapped();

protected:
    // The value, cut with an ellipsis when it is long, is offered whole on
    // hover (unless the field was given a tooltip of its own).
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_label;
    QString m_value;
    bool m_pressed = false;
    bool m_hovered = false;
};

// Item data roles of the picker sheet's list ("pickerSheetList").
class QListView;

namespace picker {
constexpr int SubtitleRole = Qt::UserRole + 1;
constexpr int SelectedRole = Qt::UserRole + 2;
// Draws a list's entries as the picker sheet does: the label in bold, the
// `SubtitleRole` line under it in grey, a divider between entries, never a
// sideways bar (a candidate list under a search field).
void useEntryLook(QListView *list);
} // namespace picker

// One line of a picker sheet.
struct PickerSheetEntry
{
    QString label;
    QString subtitle; // empty: no second line
    bool selected = false;
};

// Opens the modal picker sheet over the window of `context` and waits: the index
// of the tapped entry, or nothing when the sheet was dismissed.
std::optional<int> showPickerSheetEntries(QWidget *context, const QList<PickerSheetEntry> &entries,
                                          const QString &title);

// The picker: a bottom sheet 62 % of the window's height with the title, a
// divider and one entry per item in the given order. The entry of the item that
// *is* `selected` (the same object, not an equal one) carries a check mark.
// Returns the tapped item, or nothing when the sheet is dismissed.
template <typename T>
std::optional<T>
showPickerSheet(QWidget *context, const QList<T> &items,
                std::type_identity_t<std::function<QString(const T &)>> labelOf, const T *selected,
                const QString &title,
                std::type_identity_t<std::function<QString(const T &)>> subtitleOf = nullptr)
{
    QList<PickerSheetEntry> entries;
    entries.reserve(items.size());
    for (const T &item : items) {
        PickerSheetEntry entry;
        entry.label = labelOf(item);
        if (subtitleOf)
            entry.subtitle = subtitleOf(item);
        entry.selected = selected != nullptr && &item == selected;
        entries.append(entry);
    }
    const std::optional<int> chosen = showPickerSheetEntries(context, entries, title);
    if (!chosen || *chosen < 0 || *chosen >= items.size())
        return std::nullopt;
    return items.at(*chosen);
}
