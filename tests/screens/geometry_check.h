#pragma once

// Walks a laid-out window widget by widget and reports what a reader cannot
// read or reach: wrapped labels shorter than their text, text cut without an
// ellipsis and a way to read it (check boxes and radio buttons included),
// widgets outside their parent, content wider than a scroll area that does
// not scroll sideways, batched lists that stop before the viewport
// is full, button variants without a style rule, checkable controls that look
// the same either way, and labels left to guess whether their text is rich.

#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

namespace geometryCheck {

// The faults found under `root`, each "<page> <W>x<H> <widget>: <what>".
// Lists built in batches are poked as a scroll would (and may grow);
// checkable controls are toggled and put back with their signals blocked.
QStringList faults(QWidget *root, const QString &page, QSize size);

// The same over every tab of every visible tab widget under `root`, each tab
// shown in turn (the first one shown again at the end).
QStringList faultsOverTabs(QWidget *root, const QString &page, QSize size);

// How a widget is named in a fault: its object name, or its class under the
// nearest named ancestor ("crewCard/QLabel").
QString widgetName(const QWidget *widget);

} // namespace geometryCheck
