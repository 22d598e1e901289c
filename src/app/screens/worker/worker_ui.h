#pragma once

#include <QString>

#include <exception>

#include <QWidget>

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

// Small widgets and helpers the worker pages share.
namespace workerUi {

QLabel *heading(const QString &text, QWidget *parent = nullptr);
QLabel *greyText(const QString &text, QWidget *parent = nullptr, bool bold = false);
QLabel *heavyText(const QString &text, QWidget *parent = nullptr);
QLabel *chip(const QString &text, QWidget *parent = nullptr);
QPushButton *outlinedButton(const QString &text, QWidget *parent = nullptr);
QFrame *divider(QWidget *parent = nullptr);
// The page's whole body: a frameless scroll area filling `page`, holding a
// column with 16 px margins and `spacing` between items.
QVBoxLayout *scrollingColumn(QWidget *page, int spacing);
// A rounded card with a column layout; `layout` receives it.
QFrame *card(QVBoxLayout **layout, QWidget *parent = nullptr, int radius = 18,
             int borderWidth = 1, const QString &borderColour = QStringLiteral("#D5DEE8"));
// A failure of the store as the person reads it.
QString failureText(const std::exception &error);
// The red line a page shows when its store refused to answer.
QLabel *failureLine(const QString &text, QWidget *parent = nullptr);

} // namespace workerUi

// A page heading with an action: on one row (action at the end) when at
// least 560 px are available, the action under the heading, 10 px apart,
// when narrower.
class WorkerPageHeader : public QWidget
{
    Q_OBJECT
public:
    WorkerPageHeader(const QString &title, QWidget *action, QWidget *parent = nullptr);
    bool isStacked() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(int width);

    QBoxLayout *m_layout;
    QWidget *m_action;
};
