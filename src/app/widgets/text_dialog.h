#pragma once

#include "widgets/overlay_dialog.h"

class QLabel;
class QPushButton;

// A dialog over the window showing a title and a plain text, which wraps and
// scrolls when it is long and can be selected, with the single button
// "CERRAR". `width` is the content's width when the window leaves room for it
// (0: as wide as the text asks).
class TextDialog : public OverlayDialog
{
    Q_OBJECT
public:
    TextDialog(QWidget *anchor, const QString &title, const QString &text, int width = 0);

    QLabel *titleLabel() const { return m_title; }
    QLabel *textLabel() const { return m_text; }
    QPushButton *closeButton() const { return m_close; }

private:
    QLabel *m_title;
    QLabel *m_text;
    QPushButton *m_close;
};
