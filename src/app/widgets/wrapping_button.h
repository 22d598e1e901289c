#pragma once

#include <QPushButton>

// A push button for list rows whose text wraps at word boundaries to the
// width it is given instead of pushing the row past its list's edge. The
// lines are broken before the style draws the button, so it keeps the look
// of its variant or style sheet, its icon, its text(), its checked state and
// its clicks; its height follows its text at its width. It may shrink to the
// width of a short word; a word wider than the line is broken anywhere.
class WrappingButton : public QPushButton
{
    Q_OBJECT
public:
    explicit WrappingButton(const QString &text = QString(), QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    // The text as drawn at the button's width `width`, one line a row.
    QString wrappedText(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The size of the button around `contents` (the text and icon block).
    QSize aroundContents(QSize contents) const;
    // The width left to the text in a button `width` wide.
    int textWidth(int width) const;
    // The room the icon takes beside the text, and its height.
    QSize iconRoom() const;
};
