#include "window/WindowManager.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace telmora {

namespace {

template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
Owned<Reply> own(Reply* reply)
{
    return Owned<Reply>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t* x, const char* name)
{
    auto reply = own(xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The window a window's _NET_SUPPORTING_WM_CHECK names, if any.
std::optional<xcb_window_t> checkWindow(xcb_connection_t* x, xcb_window_t of, xcb_atom_t check)
{
    auto reply = own(
        xcb_get_property_reply(x, xcb_get_property(x, 0, of, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
}

}  // namespace

// A window manager names a window of its own on the root window, and that
// window names itself; a name left by one that has gone names no window,
// or one that does not name itself.
bool windowManagerFrames()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* x = x11 ? x11->connection() : nullptr;
    if (!x)
        return false;
    const xcb_atom_t check = atom(x, "_NET_SUPPORTING_WM_CHECK");
    if (check == static_cast<xcb_atom_t>(XCB_ATOM_NONE))
        return false;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(x)); roots.rem > 0; xcb_screen_next(&roots)) {
        const std::optional<xcb_window_t> named = checkWindow(x, roots.data->root, check);
        if (named && checkWindow(x, *named, check) == named)
            return true;
    }
    return false;
}

}  // namespace telmora
