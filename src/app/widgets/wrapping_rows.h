#pragma once

class QListView;

// Lets a list's rows wrap their text at the list's width, each row as tall as
// its lines (40 px at least, its check box whole), so a long name never runs
// past the list's right edge or makes it scroll sideways. The rows are laid
// out again when the list is resized.
void wrapListRows(QListView *list);
