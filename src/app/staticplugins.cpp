// A static Qt has no plugin folder: the platform integrations and the native style are
// linked into the program and registered here.
#include <QtPlugin>

Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
Q_IMPORT_PLUGIN(QOffscreenIntegrationPlugin)
Q_IMPORT_PLUGIN(QWindowsVistaStylePlugin)
