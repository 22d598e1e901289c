#pragma once

class QTabWidget;

// Keeps the tabs of `tabs` in view rather than behind the tab bar's scroll
// arrows: while the tabs' labels do not fit in the widget's width, the tabs
// that have an icon show the icon alone (their label becomes the tooltip);
// once the labels fit again they come back. Tabs without an icon keep their
// label. Call after the tabs are added; a tab added later is taken in at the
// next resize.
void fitTabsToWidth(QTabWidget *tabs);
