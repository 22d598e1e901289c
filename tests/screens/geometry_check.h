#pragma once

// Walks a laid-out window widget by widget and reports what a reader cannot
// read or reach: text cut without an ellipsis and a way to read it whole (in
// labels, rich or plain, wrapped or not, in height too; buttons, check boxes,
// combo boxes, read-only line edits, tab bars, the cells of lists and tables;
// one word wider than its wrapped label), siblings laid over each other, text
// whose contrast with what it is drawn on is below 4.5:1 (read from a grab),
// pages that scroll sideways (a table with its header may), widgets outside
// their parent, a dialog's card outside its window, an empty state shown over
// a store whose lists have rows, batched lists that stop before the viewport
// is full, button variants without a style rule, checkable controls that look
// the same either way, labels left to guess whether their text is rich,
// titles with nothing on one side of their "·", tables whose columns run past
// their edge in a wide window, and icons that name no glyph of the font.

#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

namespace geometryCheck {

// The rules, to walk with some of them only.
enum Rule : unsigned {
    // Wrapped and clamped text whole, widgets inside their parent, batched
    // lists full, button variants styled, checked looks, plain or rich text.
    Reading = 1u << 0,
    // Text cut without an ellipsis and a way to read it whole.
    CutText = 1u << 1,
    // Siblings a layout lays over each other.
    Overlap = 1u << 2,
    // Text below 4.5:1 against what it is drawn on.
    Contrast = 1u << 3,
    // Views other than tables with their header scrolling sideways.
    Sideways = 1u << 4,
    // A dialog's card outside its window.
    DialogCard = 1u << 5,
    // An empty state shown over a store whose lists have rows.
    EmptyOverRows = 1u << 6,
    // A title or label with nothing after (or before) its "·".
    EmptyTitle = 1u << 7,
    // A table whose columns run past its edge in a window 1366 px wide or more.
    TableEdge = 1u << 8,
    // An icon named by no glyph of the icon font: it draws a blank.
    BlankGlyph = 1u << 9,
    AllRules = 0x3FFu,
};

// The rules `faults` applies; every one unless set otherwise.
void setRules(unsigned rules);
unsigned rules();

// The faults found under `root`, each "<page> <W>x<H> <widget>: <what>".
// Lists built in batches are poked as a scroll would (and may grow);
// checkable controls are toggled and put back with their signals blocked.
// Every page walked is laid over a store whose lists all have rows, so an
// empty state shown is a fault.
QStringList faults(QWidget *root, const QString &page, QSize size);

// The same over every tab of every visible tab widget and work-order tab
// strip under `root`, nested ones included, each tab shown in turn (the one
// shown before shown again at the end).
QStringList faultsOverTabs(QWidget *root, const QString &page, QSize size);

// Runs the event loop for at least 30 ms and until the widgets of `root`'s
// window stay in the same places two rounds in a row, no read runs on a
// worker or waits to hand its answer to its page, and no list built in
// batches has a batch due (at most `limitMs`, then false): layouts posted,
// parts built at first paint and lists built in batches have all settled.
bool settle(QWidget *root, int limitMs = 20000);

// How a widget is named in a fault: its object name, or its class under the
// nearest named ancestor ("crewCard/QLabel").
QString widgetName(const QWidget *widget);

} // namespace geometryCheck
