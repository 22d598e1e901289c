// Stamping a camera photo: a 4000 x 3000 JPEG decoded at its reduced size,
// turned, labelled and encoded as PNG.

#include "services/evidence_stamp_service.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

namespace {

// Draws a smooth gradient and returns it as JPEG bytes of quality 90, so no image file is needed.
QByteArray cameraPhoto()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 4000, 3000);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(220, 200, 120));
    painter.fillRect(image.rect(), gradient);
    // Painting is finished before the image is read for encoding.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

void BM_StampA4000By3000Jpeg(benchmark::State &state)
{
    // Built once, outside the timed loop, and shared by both turn values and by the repeated calls
    // the library makes to settle its iteration count.
    static const QByteArray photo = cameraPhoto();
    EvidenceStamp stamp;
    stamp.phase = QStringLiteral("AFTER");
    stamp.capturedAt = QDateTime::currentDateTime();
    stamp.orderLabel = QStringLiteral("OT 4500123");
    stamp.activity = QStringLiteral("CAMBIO DE VÁLVULA REGULADORA EN LA ESTACIÓN");
    stamp.workLocation = QStringLiteral("ESTACIÓN NORTE, KM 12");
    // 0 and 1, from the Arg calls below.
    const int turns = int(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(EvidenceStampService::renderNow(photo, stamp, turns));
}
BENCHMARK(BM_StampA4000By3000Jpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must come before QGuiApplication, which loads the platform plugin when constructed.
    // Offscreen is only the default; a value already set is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
