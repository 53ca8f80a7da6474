# What a static Windows build adds: Qt's plugins are linked in and registered by
# orvanta_static_plugins (an object library, so the registration is never dropped by the
# linker), and every program gets the Windows libraries the static Qt needs.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets)

add_library(orvanta_static_plugins OBJECT ${PROJECT_SOURCE_DIR}/src/app/staticplugins.cpp)
target_link_libraries(orvanta_static_plugins PUBLIC
  Qt5::Widgets Qt5::QWindowsIntegrationPlugin Qt5::QOffscreenIntegrationPlugin
  Qt5::QWindowsVistaStylePlugin)

# Windows 7 and later; the Unicode (wide) Windows API.
add_compile_definitions(_WIN32_WINNT=0x0601 UNICODE _UNICODE)
