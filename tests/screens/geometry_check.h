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
// their edge in a wide window, icons that name no glyph of the font, text
// drawn too pale in a control's disabled, hovered or pressed look, cells and
// header sections narrower than what they draw, fields that draw their text
// cut, widgets laid over others in or out of a layout (and floating overlays
// over controls no scroll brings out from under them), content behind a
// closed toggle, dialogs that scroll while they could grow, lines that run
// into the next without a break, and tables judged by what they draw (cut
// headers and cells, ellipses offering nothing, actions out of view, columns
// that waste the table's width), controls drawn the same disabled as enabled,
// content closer to a card's edge than its padding, scroll bars and menus in
// the style's stock look, views hiding content no scroll bar reaches, and
// lists in a dialog or card held short of room left empty beside them, and
// text our own widgets paint themselves cut, laid over other text or elided
// without offering its whole, and navigation rails that run past the window.

#include <QSize>
#include <QString>
#include <QStringList>

class QMenu;
class QWidget;

namespace geometryCheck {

// The rules, to walk with some of them only.
enum Rule : unsigned {
    // Wrapped and clamped text whole, widgets inside their parent, batched
    // lists full, button variants styled, checked looks, plain or rich text.
    Reading = 1u << 0,
    // Text cut without an ellipsis and a way to read it whole.
    CutText = 1u << 1,
    // Widgets laid over each other, in a layout or placed by hand; a floating
    // overlay (property "overlay") over a control no scroll brings out.
    Overlap = 1u << 2,
    // Text below 4.5:1 against what it is drawn on, read run by run (each word
    // or line apart) in every widget that shows text.
    Contrast = 1u << 3,
    // Views scrolling sideways: any but a table with its header, and a table
    // too in a window wider than 700 px.
    Sideways = 1u << 4,
    // A dialog's card outside its window.
    DialogCard = 1u << 5,
    // An empty state shown over a store whose lists have rows.
    EmptyOverRows = 1u << 6,
    // A title or label with nothing after (or before) its "·".
    EmptyTitle = 1u << 7,
    // A table whose columns run past its edge in a window 1366 px wide or
    // more; a row's actions outside the visible viewport above 700 px.
    TableEdge = 1u << 8,
    // An icon named by no glyph of the icon font: it draws a blank.
    BlankGlyph = 1u << 9,
    // Text drawn in a control's disabled, hovered and pressed looks, each
    // read run by run as the normal look is.
    StateLooks = 1u << 10,
    // Cells and header sections narrower than the text they draw, and cells
    // whose delegate draws past them.
    Cells = 1u << 11,
    // Combo boxes and line edits whose drawing shows their text cut.
    Fields = 1u << 12,
    // Content behind closed toggles (checkable group boxes, expanders marked
    // with an "expanded" property, arrow tool buttons) opened for the walk.
    Toggles = 1u << 13,
    // A dialog whose content scrolls or is cut while the card could grow.
    TallerDialog = 1u << 14,
    // Lines run into the next: a line break rich text does not draw, or two
    // texts side by side with no room between them.
    GluedText = 1u << 15,
    // Tables read from their drawing: a header section or cell drawing past
    // its edge (cut without an ellipsis), a text ending in an ellipsis whose
    // whole is not offered on hover.
    TableDrawn = 1u << 16,
    // Tables whose columns leave a large part of the width unused, or give a
    // column other than the free text far more than it draws.
    TableShare = 1u << 17,
    // A control shown disabled but drawn as it is enabled (the same drawing
    // either way): a person cannot tell it does not answer.
    DisabledLook = 1u << 18,
    // A card whose content is drawn closer to its edge than its padding: a
    // text or a control touching the card's border.
    CardPadding = 1u << 19,
    // A scroll bar drawn in the style's stock look rather than the theme's.
    StockLook = 1u << 20,
    // A view whose content runs below its end with its vertical bar turned
    // off: what lies there no scroll bar reaches.
    Unreached = 1u << 21,
    // A scroll area or item view in a dialog or a card whose rows run past its
    // foot while room it could take stands empty (a fixed or largest height,
    // or no stretch beside empty space), or while its dialog could grow.
    SqueezedList = 1u << 22,
    // Text a widget of our own class paints itself (not a label, button,
    // field or view, judged by the rules above): a line past its edge, two
    // runs over each other on one line, an ellipsis offering nothing on hover.
    PaintedText = 1u << 23,
    // A shell's navigation rail whose destinations run past the window's
    // height (scrolling): the last ones are out of sight.
    RailHeight = 1u << 24,
    AllRules = 0x1FFFFFFu,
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

// A menu not drawn in the theme's look (its ground, its highlighted entry):
// the faults found, "<page> menu <name>: <what>".
QStringList menuFaults(QMenu *menu, const QString &page);

// How a widget is named in a fault: its object name, or its class under the
// nearest named ancestor ("crewCard/QLabel").
QString widgetName(const QWidget *widget);

} // namespace geometryCheck
