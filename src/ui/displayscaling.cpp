#include "displayscaling.h"

#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QStatusBar>
#include <QWidget>

#include <cmath>

namespace {
bool set_factor = false;
double font_growth = 1.0;
} // namespace

void DisplayScaling::prepare()
{
    QGuiApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // At a fractional factor such as 1.25 the frames of buttons and of the table would fall
    // between device pixels and lose an edge: Qt takes the whole part, the form the rest.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::RoundPreferFloor);
    // Qt's scaling stays active where the whole part is 1 too: without it, Windows' font
    // metrics at 100-150 % crowd the group boxes' captions and the grade buttons out of
    // their boxes. A global factor a hair above 1, far below a pixel over the whole window.
    set_factor = !qEnvironmentVariableIsSet("QT_SCALE_FACTOR");
    if (set_factor)
        qputenv("QT_SCALE_FACTOR", "1.000001");
}

void DisplayScaling::settle()
{
    // Qt has read the factor by now; programs started from here (a browser for a link, a
    // file manager for a folder) see the user's own settings.
    if (set_factor)
        qunsetenv("QT_SCALE_FACTOR");
    set_factor = false;
}

void DisplayScaling::follow_desktop_font(const QFont &font)
{
    // The size asked for, not the one the font engine rounded it to; a size in pixels is
    // taken at the screen's resolution.
    double points = font.pointSizeF();
    if (points <= 0) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        points = screen ? font.pixelSize() * 72.0 / screen->logicalDotsPerInchY() : 9.0;
    }
    // Up to the next eighth, so that the room never grows less than the words in it.
    font_growth = points > 9.0 ? std::ceil(points / 9.0 * 8 - 1e-6) / 8 : 1.0;
}

double DisplayScaling::form_factor(const QWidget *widget)
{
    // The nearest eighth: a display at 100 % may report 100 dpi (an X server's default).
    return std::max(0.5, std::round(widget->logicalDpiY() / 96.0 * 8) / 8) * font_growth;
}

int DisplayScaling::scaled(int length, double factor)
{
    return int(std::lround(length * factor));
}

namespace {

bool placed_by_layout(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    return parent && parent->layout() && parent->layout()->indexOf(const_cast<QWidget *>(widget)) >= 0;
}

bool qt_own(const QWidget *widget)
{
    return widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_"));
}

QSize scaled_size(QSize size, double factor)
{
    // Unbounded stays unbounded.
    const auto side = [factor](int length) {
        return length >= QWIDGETSIZE_MAX ? length : DisplayScaling::scaled(length, factor);
    };
    return QSize(side(size.width()), side(size.height()));
}

void scale_widget(QWidget *widget, double factor)
{
    if (widget->minimumSize() != QSize(0, 0))
        widget->setMinimumSize(scaled_size(widget->minimumSize(), factor));
    if (!placed_by_layout(widget)) {
        const QRect place = widget->geometry();
        // Both edges from the form's numbers, so neighbours stay neighbours.
        const int left = DisplayScaling::scaled(place.left(), factor);
        const int top = DisplayScaling::scaled(place.top(), factor);
        widget->setGeometry(left, top, DisplayScaling::scaled(place.left() + place.width(), factor) - left,
                            DisplayScaling::scaled(place.top() + place.height(), factor) - top);
    }
    // Only the form's containers hold widgets of the form.
    if (!qobject_cast<QGroupBox *>(widget) && !qobject_cast<QStatusBar *>(widget) &&
        widget->metaObject() != &QWidget::staticMetaObject)
        return;
    for (QWidget *child : widget->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!qt_own(child) && !child->isWindow())
            scale_widget(child, factor);
    }
}

} // namespace

void DisplayScaling::scale_form(QWidget *window, double factor)
{
    if (std::abs(factor - 1.0) < 1e-9)
        return;
    const QSize minimum = scaled_size(window->minimumSize(), factor);
    const QSize maximum = scaled_size(window->maximumSize(), factor);
    const QSize size = scaled_size(window->size(), factor);
    window->setMinimumSize(minimum);
    window->setMaximumSize(maximum);
    window->resize(size);
    // The main window's own parts (menu bar, status bar, central widget) are placed by its
    // layout; what they hold is the form's.
    for (QWidget *child : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qt_own(child) || child->isWindow())
            continue;
        for (QWidget *inner : child->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!qt_own(inner) && !inner->isWindow())
                scale_widget(inner, factor);
        }
    }
}
