#pragma once

#include "widgets/icons.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

// Checks that every icon under `root` is a glyph of the icon font: a button's
// icon carries its Material name, and a label showing an icon-sized picture
// (48 px or less) names the glyph it shows. A picture of the style (a floppy,
// a folder, a hard disk) or an image file has neither. Returns how many icons
// were looked at, so a caller can tell the page showed the ones it expects.
inline int expectFontIconsOnly(const QWidget *root)
{
    int seen = 0;
    for (const QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (button->icon().isNull())
            continue;
        ++seen;
        EXPECT_NE(icons::codePoint(button->icon().name()), 0U)
            << "button \"" << button->objectName().toStdString() << "\" ("
            << button->text().toStdString() << ") shows \""
            << button->icon().name().toStdString() << "\", not a glyph of the icon font";
    }
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        const QPixmap picture = label->pixmap();
        if (picture.isNull())
            continue;
        const QSizeF size = picture.deviceIndependentSize();
        if (size.width() > 48 || size.height() > 48)
            continue;
        ++seen;
        EXPECT_NE(icons::codePoint(label->property("iconName").toString()), 0U)
            << "label \"" << label->objectName().toStdString() << "\" beside \""
            << label->parentWidget()->objectName().toStdString()
            << "\" shows a picture that is not a glyph of the icon font";
    }
    return seen;
}
