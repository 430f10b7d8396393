/*
 * Asks the X server which window manager runs, by following a property on the root window to a
 * window that carries the manager's name. Each question is sent and its reply waited for before
 * the next, and any step without a usable reply ends in nullopt. The yes-or-no answer at the end
 * rests on an exact match of that name.
 */
#include "App/XWindowManager.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <memory>

namespace vantle::app {
namespace {

// xcb hands out replies allocated with malloc, so the owner must release them with free, not
// delete.
template <typename Reply>
using ReplyOf = std::unique_ptr<Reply, decltype(&std::free)>;

// The 1 asks for an existing atom only: a name no client has interned yields XCB_ATOM_NONE instead
// of being created.
xcb_atom_t atomNamed(xcb_connection_t* connection, const std::string& name) {
    ReplyOf<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
                              nullptr),
        &std::free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

// Reads at most 1024 four-byte units, 4096 bytes, from the start. A property of another type comes
// back with no value bytes, which the callers' length checks reject.
ReplyOf<xcb_get_property_reply_t> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                           xcb_atom_t type) {
    return {xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr),
            &std::free};
}

}  // namespace

std::optional<std::string> xWindowManagerName() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection)) return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t check = atomNamed(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t name = atomNamed(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atomNamed(connection, "UTF8_STRING");
    if (!screen || check == XCB_ATOM_NONE || name == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return std::nullopt;
    const auto holder = property(connection, screen->root, check, XCB_ATOM_WINDOW);
    // The value must hold at least one 32-bit window id, four bytes, before it is read as one.
    if (!holder || holder->format != 32 || xcb_get_property_value_length(holder.get()) < 4) return std::nullopt;
    const xcb_window_t window = *static_cast<const xcb_window_t*>(xcb_get_property_value(holder.get()));
    const auto said = property(connection, window, name, utf8);
    if (!said || said->format != 8 || xcb_get_property_value_length(said.get()) <= 0) return std::nullopt;
    // Property bytes carry no terminating zero, so the length bounds the copy.
    return std::string(static_cast<const char*>(xcb_get_property_value(said.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(said.get())));
}

bool xWindowManagerActivatesBehindOthers() { return xWindowManagerName() == "Weston WM"; }

}  // namespace vantle::app
