// Renders the vehicle pre-operational template the application ships (the
// workbook the weekly export fills) into one PNG per printed page: the
// pictures "VER FORMATO" shows.
// Usage: vekaro_preoperational_preview <output folder>

#include "services/preoperational_week_pdf.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QTemporaryDir>

#include <poppler-qt6.h>

#include <cstdio>
#include <exception>
#include <memory>

// The exit status tells the caller what happened: 2 for a wrong number of arguments, 1 when the
// folder, the conversion or a page fails, 0 once every page is written.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(args.at(1));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
        return 1;
    }
    try {
        // Removed with the workbook inside it when the try block is left, by an exception too.
        QTemporaryDir work;
        if (!work.isValid())
            throw std::runtime_error("no temporary folder");
        const QString book = work.filePath(preoperational_pdf::kTemplateFileName);
        const QByteArray shipped = preoperational_pdf::shippedTemplate();
        QSaveFile copy(book);
        // The workbook takes its final name only at commit(), so this has to succeed before the
        // conversion opens it by path. Comparing with the size catches a short write as well as
        // the -1 of a failed one.
        if (!copy.open(QIODevice::WriteOnly) || copy.write(shipped) != shipped.size() || !copy.commit())
            throw std::runtime_error("cannot copy the template");
        const QByteArray pdf = preoperational_pdf::convertWorkbookToPdf(book);
        std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
        // Poppler gives a null document for bytes it cannot read, and a locked one needs a
        // password before its pages can be used.
        if (!document || document->isLocked())
            throw std::runtime_error("the converted format is not a readable PDF");
        document->setRenderHint(Poppler::Document::Antialiasing);
        document->setRenderHint(Poppler::Document::TextAntialiasing);
        for (int i = 0; i < document->numPages(); ++i) {
            std::unique_ptr<Poppler::Page> page = document->page(i);
            // A letter page 935 px wide: the dialog shows it at 780.
            const QImage image = page->renderToImage(110, 110).convertToFormat(QImage::Format_RGB888);
            const QString name = QStringLiteral("preoperacional_vehiculo_preview%1.png").arg(i + 1);
            // A page that fails leaves no half-written PNG, since an uncommitted QSaveFile is
            // discarded, but the pages committed before it stay in the folder.
            QSaveFile file(out.filePath(name));
            if (image.isNull() || !file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG", 9) ||
                !file.commit())
                throw std::runtime_error(("cannot write " + name).toStdString());
            std::printf("%s\n", qPrintable(out.filePath(name)));
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
