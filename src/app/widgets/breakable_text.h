#pragma once

#include <QString>

// The text with a zero-width break opportunity inside each long run of
// characters without a space (an e-mail, a file name, a code): after its
// dots, at signs, dashes, underscores and slashes once the run is 12
// characters long, and at least every 24 characters. A wrapped label then
// breaks such a word at its width instead of growing past its page. What is
// read and copied stays the same text.
QString breakableText(const QString &text);
