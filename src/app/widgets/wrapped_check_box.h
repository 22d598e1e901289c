#pragma once

#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QRadioButton;

// A choice whose sentence wraps: the check box or radio button, without text
// of its own (its accessible name holds the sentence), beside a word-wrapped
// plain-text label, both at the top of the row. A click on the label clicks
// the button as a click on the button would. The button is named
// `objectName`, the label `objectName` + "Text", the row `objectName` + "Row".
// Show, hide and enable the row, not the button alone.
class WrappedChoice : public QWidget
{
    Q_OBJECT
public:
    QAbstractButton *button() const { return m_button; }
    QLabel *label() const { return m_label; }
    // How far the sentence stands from the row's left edge, for lines laid
    // under it in line with it.
    int textIndent() const;
    // A row of a list a finger picks from: padded above and below, at least
    // kTouchHeight pixels tall.
    void setTouchRow();
    static constexpr int kTouchHeight = 40;

protected:
    WrappedChoice(QAbstractButton *button, const QString &text, const QString &objectName,
                  QWidget *parent);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractButton *m_button;
    QLabel *m_label;
};

class WrappedCheckBox : public WrappedChoice
{
    Q_OBJECT
public:
    WrappedCheckBox(const QString &text, const QString &objectName, QWidget *parent = nullptr);

    QCheckBox *box() const;
};

class WrappedRadioButton : public WrappedChoice
{
    Q_OBJECT
public:
    WrappedRadioButton(const QString &text, const QString &objectName, QWidget *parent = nullptr);

    QRadioButton *radio() const;
};
