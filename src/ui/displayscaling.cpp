#include "displayscaling.h"

#include <QGuiApplication>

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
    if (!qEnvironmentVariableIsSet("QT_DPI_ADJUSTMENT_POLICY"))
        qputenv("QT_DPI_ADJUSTMENT_POLICY", "DontAdjustDpi");
    if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "1.000001");
}
