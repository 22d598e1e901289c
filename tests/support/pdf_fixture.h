/*
 * Renders text lines or a plain picture into a PDF held in memory. writeFixturePdf draws the pages
 * it is given in the font that pdfFixtureFontFamily registers and returns the finished bytes;
 * sampleWorkOrderPages builds a list of pages ready to pass to it.
 */
#pragma once

// Small PDFs written on the fly with QPdfWriter and an embedded DejaVu Sans,
// for the tests and benchmarks of the work-order PDF reader. Needs a
// QGuiApplication (fonts).

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QList>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>

// One page: its text lines, top to bottom, or a page holding only a picture.
struct PdfFixturePage
{
    QStringList lines;
    bool imageOnly = false;
};

inline QString pdfFixtureFontFamily()
{
    static const QString family = [] {
        // Runs once per process, on first use. addApplicationFont gives -1 when the file cannot be
        // loaded, and then only the family name is left for the system's font matching.
        const int id =
            QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QStringLiteral("DejaVu Sans") : families.first();
    }();
    return family;
}

inline QByteArray writeFixturePdf(const QList<PdfFixturePage> &pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block destroys the painter before the writer, and both before the return: the
        // PDF is completed only when painting ends.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // At 72 dots per inch one unit is one point, so an A4 page is about 595 by 842 units.
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        QFont font(pdfFixtureFontFamily());
        font.setPixelSize(11);
        painter.setFont(font);
        for (int p = 0; p < pages.size(); ++p) {
            if (p > 0)
                writer.newPage();
            const PdfFixturePage &page = pages.at(p);
            if (page.imageOnly) {
                QImage image(200, 120, QImage::Format_RGB32);
                image.fill(QColor(40, 90, 160));
                painter.drawImage(QRect(60, 80, 400, 240), image);
                continue;
            }
            // Each y is a baseline, with no wrapping and no page break: the 40th line sits at 60 +
            // 39 * 20 = 840, the last one that fits the page.
            int y = 60;
            for (const QString &line : page.lines) {
                painter.drawText(QPoint(50, y), line);
                y += 20;
            }
        }
    }
    return bytes;
}

// A three-page work order like the client sends.
inline QList<PdfFixturePage> sampleWorkOrderPages(const QString &number)
{
    // The forms vary within the sample: 7.30 is written with a dot and 16:00 with a colon.
    return {
        PdfFixturePage{{QStringLiteral("ORDEN DE TRABAJO - MANTENIMIENTO PREVENTIVO"),
                        QStringLiteral("Número de orden: ") + number,
                        QStringLiteral("Ubicación técnica: EST-NOR-01 MANTENIMIENTO DE VÁLVULAS"),
                        QStringLiteral("SUBESTACIÓN NORTE FECHA INICIO 01/02/2024"),
                        QStringLiteral("FECHA FIN: 05/02/2024"), QStringLiteral("HORA INICIO: 7.30"),
                        QStringLiteral("HORA FIN: 16:00")}},
        PdfFixturePage{{QStringLiteral("TAREAS CRÍTICAS CUBIERTAS"),
                        QStringLiteral("12 TRABAJO EN ALTURAS"),
                        QStringLiteral("• 0031 - ESPACIOS CONFINADOS"), QStringLiteral("REGISTROS")}},
        PdfFixturePage{{QStringLiteral("LISTA DE OBJETOS"), QStringLiteral("COPIA N 1"),
                        QStringLiteral("OBSERVACIONES GENERALES DEL TRABAJO")}},
    };
}
