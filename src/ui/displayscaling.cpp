#include "displayscaling.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
bool set_adjustment = false;
bool set_factor = false;
} // namespace

void DisplayScaling::prepare()
{
    // The form is laid out in whole pixels. At a fractional factor such as 1.25 the frames
    // of buttons and of the table fall between device pixels and lose an edge, so the
    // window is scaled by the display's factor rounded down to a whole number: at 125 % and
    // 150 % it is drawn as at 100 %, from 175 % on at 200 %.
    QGuiApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::RoundPreferFloor);
    // Fonts stay at the size the form was made for instead of taking up what rounding left
    // of the factor, so no caption outgrows its widget. Qt keeps to that only while its
    // scaling is active, which a factor rounded to 1 would end: a global factor a hair
    // above 1, far below a pixel over the whole window, keeps it active.
    set_adjustment = !qEnvironmentVariableIsSet("QT_DPI_ADJUSTMENT_POLICY");
    if (set_adjustment)
        qputenv("QT_DPI_ADJUSTMENT_POLICY", "DontAdjustDpi");
    set_factor = !qEnvironmentVariableIsSet("QT_SCALE_FACTOR");
    if (set_factor)
        qputenv("QT_SCALE_FACTOR", "1.000001");
}

void DisplayScaling::settle()
{
    // Qt reads the adjustment policy the first time it works out a screen's font DPI.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        screen->logicalDotsPerInch();
    if (set_adjustment)
        qunsetenv("QT_DPI_ADJUSTMENT_POLICY");
    if (set_factor)
        qunsetenv("QT_SCALE_FACTOR");
    set_adjustment = set_factor = false;
}
