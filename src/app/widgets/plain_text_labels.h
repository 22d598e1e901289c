#pragma once

class QApplication;

// Labels show their text as written: a label whose text format was left at
// Qt::AutoText is made Qt::PlainText when it is first polished, so a name or a
// cell holding tags is never read as markup. A label that carries markup of
// its own sets Qt::RichText (and escapes what it inserts) before it is shown.
namespace plainTextLabels {

// Installs the rule for every label of the application; once is enough.
void install(QApplication &application);

} // namespace plainTextLabels
