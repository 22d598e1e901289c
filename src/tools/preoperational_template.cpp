// Writes the bare vehicle pre-operational workbook from its layout: the
// template the build embeds in the application and the export fills.
// Usage: vekaro_preoperational_template <output file>

#include "services/preoperational_workbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    const QFileInfo target(args.at(1));
    try {
        if (!QDir().mkpath(target.absolutePath()))
            throw std::runtime_error("cannot create the output folder");
        // Written aside, then put in place in one step.
        QTemporaryDir work(target.absolutePath() + QStringLiteral("/.template_XXXXXX"));
        if (!work.isValid())
            throw std::runtime_error("no temporary folder");
        const QString book = work.filePath(preoperational_pdf::kTemplateFileName);
        preoperational_pdf::writePreoperationalWorkbook(book);
        QFile written(book);
        QSaveFile file(target.absoluteFilePath());
        if (!written.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly) ||
            file.write(written.readAll()) < 0 || !file.commit())
            throw std::runtime_error("cannot write the template");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
