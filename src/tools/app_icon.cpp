// Writes the program's icon into a folder, for the runner's resources:
// vekaro.png (256 × 256, the window icon) and vekaro.ico (256, 48, 32 and
// 16 px, the executable's icon on Windows). Both are drawn from the icon font
// at build time, so no image file is kept in the sources.
#include "widgets/icons.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QtEndian>

#include <cstdio>

namespace {

void put16(QByteArray &out, quint16 value)
{
    const quint16 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&little), 2);
}

void put32(QByteArray &out, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&little), 4);
}

// An icon file holding one PNG image per size (read by Windows Vista and later).
QByteArray iconFile(const QList<int> &sizes)
{
    QList<QByteArray> images;
    for (const int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        icons::appMark(size).save(&buffer, "PNG");
        images.append(png);
    }
    QByteArray out;
    put16(out, 0); // reserved
    put16(out, 1); // icon
    put16(out, quint16(sizes.size()));
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        const int size = sizes.at(i);
        out.append(char(size >= 256 ? 0 : size)); // width, 0 meaning 256
        out.append(char(size >= 256 ? 0 : size)); // height
        out.append(char(0));                      // no palette
        out.append(char(0));                      // reserved
        put16(out, 1);                            // colour planes
        put16(out, 32);                           // bits per pixel
        put32(out, quint32(images.at(i).size()));
        put32(out, offset);
        offset += quint32(images.at(i).size());
    }
    for (const QByteArray &image : std::as_const(images))
        out.append(image);
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("uso: vekaro_app_icon <carpeta>\n", stderr);
        return 2;
    }
    if (!icons::loadFont()) {
        std::fprintf(stderr, "No se encontró la fuente de iconos %s.\n",
                     qPrintable(icons::fontPath()));
        return 1;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());
    QFile ico(folder.filePath(QStringLiteral("vekaro.ico")));
    if (!icons::appMark(256).save(folder.filePath(QStringLiteral("vekaro.png"))) ||
        !ico.open(QIODevice::WriteOnly) || ico.write(iconFile({256, 48, 32, 16})) < 0) {
        std::fprintf(stderr, "No se pudo escribir el icono en %s.\n", qPrintable(folder.path()));
        return 1;
    }
    return 0;
}
