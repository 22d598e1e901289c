#pragma once

#include <QFrame>

class QLabel;

// A floating dark-blue message at the bottom of a window that hides itself.
class SnackBar : public QFrame
{
    Q_OBJECT
public:
    // Shows the message over the top-level window of `anchor`; a message already
    // shown there is replaced.
    static SnackBar *show(QWidget *anchor, const QString &message, int milliseconds = 4000);
    QString message() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit SnackBar(QWidget *window);
    void place();

    QLabel *m_label;
};
