#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;

// Stands in for a page whose feature is not in this build yet: shows the
// page's title and the arguments it was given. Opened on top of another page
// it offers a way back.
class PlaceholderPage : public QWidget
{
    Q_OBJECT
public:
    explicit PlaceholderPage(const QString &title, const QStringList &arguments = {},
                             QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QStringList arguments() const { return m_arguments; }
    // Gives the page new arguments (what a kept page receives at a rebuild).
    void setArguments(const QStringList &arguments);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString m_title;
    QStringList m_arguments;
    QLabel *m_argumentsLabel;
    QPushButton *m_backButton;
};
