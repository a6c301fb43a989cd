// Places a progress bar from the installed package, sets a value and checks what it painted.
// Exits with 1 and a message on the first thing that is not as expected.
#include <progressbar/progress_bar.h>
#include <progressbar/progress_bar_error.h>
#include <progressbar/property_bag.h>

#include <QApplication>
#include <QImage>

#include <cstdio>

namespace {

bool expect(bool condition, const char *what)
{
    if (!condition)
        std::fprintf(stderr, "consumer: %s\n", what);
    return condition;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    ProgressBar bar;
    bar.resize(200, 20);
    bar.InitProperties();
    bar.setTextStyle(ProgressBarEnums::TextStyleNone);
    bar.setValue(75);

    const QImage &image = bar.image();
    bool ok = expect(bar.Value() == 75, "Value is not 75");
    ok &= expect(image.size() == QSize(200, 20), "the picture is not 200 x 20");
    // 75 of 100 fills 150 pixels in the gold theme.
    ok &= expect(Dorvane::rgbToColour(image.pixel(140, 10)) == 0x39A6CB, "no gold fill at 140");
    ok &= expect(Dorvane::rgbToColour(image.pixel(160, 10)) == 0xB6D7E2, "no gold track at 160");

    MemoryPropertyBag bag;
    bar.WriteProperties(bag);
    ok &= expect(bag.values().value(QStringLiteral("Value")).toInt() == 75, "Value not saved");

    QImage device(4, 4, QImage::Format_RGB32);
    device.fill(Qt::white);
    bool refused = false;
    try {
        bar.DrawGradientFourColour(device, 0, 0, 0, 2, 0, 0, 0, 0);
    } catch (const ProgressBarError &error) {
        refused = error.code() == ProgressBarError::SubscriptOutOfRange;
    }
    ok &= expect(refused, "a gradient of width 0 was not refused");
    bar.DrawGradientFourColour(device, 0, 0, 2, 2, 0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF);
    ok &= expect(device.pixel(1, 1) == qRgb(128, 128, 128), "four-colour gradient is wrong");
    ok &= expect(device.pixel(3, 3) == qRgb(255, 255, 255), "gradient drew outside its rectangle");

    if (ok)
        std::printf("consumer: the installed progress bar works\n");
    return ok ? 0 : 1;
}
