#pragma once

#include <QString>

class QFrame;
class QHBoxLayout;
class QToolButton;
class QWidget;

// Helpers the work-order pages share.
namespace workOrderUi {

// The bar of a full page: a back button (objectName "backButton") that closes
// the page, then the title (objectName "pageTitle"). Further actions go in
// `row` after the title.
QFrame *appBar(QWidget *page, const QString &title, QHBoxLayout **row = nullptr);

// The canonical path of a file a row points to, only when it lies inside the
// file archive; a null text otherwise (a marker, a missing file, or a path
// outside the archive, which is treated as not downloaded yet).
QString archivedCopy(const QString &path);

} // namespace workOrderUi
