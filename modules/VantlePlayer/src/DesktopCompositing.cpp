#include "DesktopCompositing.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>

namespace vantle {

namespace {

template <typename Reply>
using ReplyOf = std::unique_ptr<Reply, decltype(&std::free)>;

// The number of the X screen whose root window holds `widget`'s window; while that window has no X
// window yet, the display's default screen.
int screenNumberOf(xcb_connection_t* connection, const QWidget* widget) {
    const QWidget* window = widget ? widget->window() : nullptr;
    if (window && window->testAttribute(Qt::WA_WState_Created)) {
        const auto id = static_cast<xcb_window_t>(window->winId());
        ReplyOf<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr),
                                                   &std::free);
        if (geometry) {
            int number = 0;
            for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it), ++number) {
                if (it.data->root == geometry->root) return number;
            }
        }
    }
    char* host = nullptr;
    int display = 0, number = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &number)) return 0;
    std::free(host);
    return number;
}

}  // namespace

bool desktopComposites(const QWidget* widget) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11) return true;  // Wayland composites always; Qt's offscreen platform blends in memory
    xcb_connection_t* connection = x11->connection();
    if (!connection || xcb_connection_has_error(connection)) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumberOf(connection, widget));
    // Only an atom some client has made can have an owner.
    ReplyOf<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
                              nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;
    ReplyOf<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr), &std::free);
    return owner && owner->owner != XCB_NONE;
}

}  // namespace vantle
