#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace preoperational_pdf {

// The page's "DESCARGAR PDF SEMANAL": builds the PDF on a worker thread, then
// asks where to save it ("Preoperacional_<plate>_<Monday>.pdf" proposed) and
// writes it through a temporary file renamed into place. done(saved, error)
// runs on the calling thread: saved false and no error when the person
// cancelled the save dialog.
void exportWeekPdfForPage(QWidget *parent, const QString &dayDate, const QString &vehicleId,
                          std::function<void(bool saved, const QString &error)> done);

} // namespace preoperational_pdf
