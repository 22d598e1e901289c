#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// The placeholder shown in place of an empty list: a 72 px pale-blue disc
// holding the icon (a Material name, drawn at 34 px in the primary colour),
// the title and the message, both upper case, centred in the
// space given and only as tall as their content.
class EmptyState : public QWidget
{
    Q_OBJECT
public:
    EmptyState(const QString &icon, const QString &title, const QString &message,
               QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }

private:
    QLabel *m_title;
    QLabel *m_message;
};
