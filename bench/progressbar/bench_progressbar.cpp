// Repaint of a 295 x 20 bar, rounded a little and past its height, against QProgressBar::render,
// and a 1000 x 1000 four-corner gradient against QImage::fill. Prints each pair's ratio at the end.
#include "progressbar/gradient_fill.h"
#include "progressbar/progress_bar.h"
#include "support/ratio_reporter.h"

#include <QApplication>
#include <QImage>
#include <QProgressBar>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// The argument is the corner rounding: the default 5, or past the bar's height, where the window
// shape and the outline are a whole flat ellipse.
void PaintBar(benchmark::State &state)
{
    ProgressBar bar;
    bar.resize(295, 20);
    bar.InitProperties(); // centred caption with its shadow
    bar.setRoundedValue(qint32(state.range(0)));
    qint32 value = 0;
    for (auto _ : state) {
        bar.setValue(value); // each setter runs one full repaint
        value = (value + 7) % 101;
        benchmark::DoNotOptimize(bar.image().constBits());
    }
}
BENCHMARK(PaintBar)->Arg(5)->Arg(300);

void QProgressBarRender(benchmark::State &state)
{
    QProgressBar bar;
    bar.resize(295, 20);
    bar.setRange(0, 100);
    bar.setFormat(QStringLiteral("Ombra ProgressBar"));
    bar.setAlignment(Qt::AlignCenter);
    QImage target(bar.size(), QImage::Format_RGB32);
    int value = 0;
    for (auto _ : state) {
        bar.setValue(value);
        value = (value + 7) % 101;
        bar.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(QProgressBarRender);

void FourColourGradient(benchmark::State &state)
{
    Dorvane::DrawingSurface surface(QSize(1000, 1000));
    for (auto _ : state) {
        Dorvane::Gradient::DrawGradientFourColour(surface, 0, 0, 1000, 1000, 0x102030, 0xF0E0D0,
                                                  0x00FF7F, 0x7F00FF);
        benchmark::DoNotOptimize(surface.image().constBits());
    }
}
BENCHMARK(FourColourGradient)->Unit(benchmark::kMillisecond);

void ImageFill(benchmark::State &state)
{
    QImage image(1000, 1000, QImage::Format_RGB32);
    QRgb colour = 0xFF102030;
    for (auto _ : state) {
        image.fill(colour);
        colour ^= 0x00010101;
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(ImageFill)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCPU time against Qt baselines of the same size:\n");
    std::printf("  PaintBar / QProgressBar::render:        %.3f (goal <= 0.25)\n",
                reporter.ratio("PaintBar/5", "QProgressBarRender"));
    std::printf("  the same, rounded past its height:      %.3f (goal <= 0.25)\n",
                reporter.ratio("PaintBar/300", "QProgressBarRender"));
    std::printf("  DrawGradientFourColour / QImage::fill:  %.1f (goal <= 50)\n",
                reporter.ratio("FourColourGradient", "ImageFill"));
    benchmark::Shutdown();
    return 0;
}
