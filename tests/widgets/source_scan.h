#pragma once

#include <QList>
#include <QString>

// A light reading of the program's C++ sources, enough to find the literal
// texts that reach a given parameter or field: icon names and button
// variants. It knows no types beyond names: a text counts when it is a plain
// lower-case word ([a-z0-9_]) and reaches, in the same file,
//   - an argument whose parameter (declared anywhere in the sources) is named
//     as asked, e.g. `button(…, const QString &variant, …)`, or is the
//     parameter `name` of a function named for it (`iconLabel(name, …)`);
//   - an assignment to a name so called (`icon = …`, `.icon = …`);
//   - a field so called of a struct, in a braced row of that struct
//     (`Tab{…}`, `const Tab rows[] = {{…}, …}`, `QList<Tab> tabs = {…}`),
//     also an unnamed row added to a list of that struct
//     (`tabs.append({…})`, `tabs.push_back({…})`, `tabs << Tab{…}`);
//   - an argument of a lambda kept in a variable whose parameter is so
//     called (`auto add = [&](…, const QString &icon) {…}; add(…)`);
//   - `setProperty("<name>", …)`.
// Either branch of a conditional counts.
namespace sourceScan {

struct Use
{
    QString value;
    QString file; // relative to the scanned folder
    int line = 0;
};

// The uses under `folder` (recursively, *.cpp and *.h) of parameters,
// fields and assigned names whose name matches `namePattern` (a regular
// expression matched whole), and of the parameter `name` of functions whose
// name holds `functionWord` (any case; none when empty), skipping the files
// named in `skipFiles`.
QList<Use> literalUses(const QString &folder, const QString &namePattern,
                       const QString &functionWord = QString(), const QStringList &skipFiles = {});

// Every text literal under `folder` (*.cpp and *.h, comments left out) with
// its file and line; `\uXXXX` and `\UXXXXXXXX` escapes are read as the
// characters they name.
QList<Use> textLiterals(const QString &folder);

} // namespace sourceScan
