#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;

// A check box whose sentence wraps: the box, without text of its own, beside
// a word-wrapped plain-text label, both at the top of the row. A click on the
// label toggles the box as a click on the box would. The box is named
// `objectName`, the label `objectName` + "Text", the row `objectName` + "Row".
class WrappedCheckBox : public QWidget
{
    Q_OBJECT
public:
    WrappedCheckBox(const QString &text, const QString &objectName, QWidget *parent = nullptr);

    QCheckBox *box() const { return m_box; }
    QLabel *label() const { return m_label; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCheckBox *m_box;
    QLabel *m_label;
};
