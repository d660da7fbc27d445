#include "window/WindowManager.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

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

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Whether the root window's _NET_SUPPORTED lists `what`.
bool supported(xcb_connection_t* x, xcb_window_t root, xcb_atom_t what)
{
    const xcb_atom_t list = atom(x, "_NET_SUPPORTED");
    // Window managers list a few hundred at most.
    auto reply = own(xcb_get_property_reply(x, xcb_get_property(x, 0, root, list, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, what) != atoms + count;
}

std::optional<QMargins> frameExtents(xcb_connection_t* x, xcb_window_t window, xcb_atom_t extents)
{
    auto reply = own(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    auto side = [](std::uint32_t value) { return static_cast<int>(std::min<std::uint32_t>(value, 1u << 15)); };
    // Left, right, top, bottom.
    return QMargins(side(v[0]), side(v[2]), side(v[1]), side(v[3]));
}

}  // namespace

// A window manager names a window of its own on the root window, and that
// window names itself; a name left by one that has gone names no window,
// or one that does not name itself.
bool windowManagerFrames()
{
    xcb_connection_t* x = connection();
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

// A window manager that lists the request answers it by setting the
// window's _NET_FRAME_EXTENTS, as it does once it frames the window; the
// property is cleared first, so that only an answer sets it.
bool askFrame(QWindow& window)
{
    xcb_connection_t* x = connection();
    if (!x || !windowManagerFrames())
        return false;
    const auto id = static_cast<xcb_window_t>(window.winId());
    auto geometry = own(xcb_get_geometry_reply(x, xcb_get_geometry(x, id), nullptr));
    const xcb_atom_t request = atom(x, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(x, "_NET_FRAME_EXTENTS");
    if (!geometry || request == static_cast<xcb_atom_t>(XCB_ATOM_NONE) ||
        extents == static_cast<xcb_atom_t>(XCB_ATOM_NONE) || !supported(x, geometry->root, request))
        return false;
    xcb_delete_property(x, id, extents);
    xcb_client_message_event_t asking{};
    asking.response_type = XCB_CLIENT_MESSAGE;
    asking.format = 32;
    asking.window = id;
    asking.type = request;
    xcb_send_event(x, 0, geometry->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&asking));
    xcb_flush(x);
    return true;
}

// The toolkit reads the connection's events; looking again is a round trip
// of well under a millisecond.
std::optional<QMargins> frameAnswered(QWindow& window, std::chrono::steady_clock::time_point until)
{
    xcb_connection_t* x = connection();
    if (!x)
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t extents = atom(x, "_NET_FRAME_EXTENTS");
    for (;;) {
        if (std::optional<QMargins> frame = frameExtents(x, id, extents))
            return frame;
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

}  // namespace telmora
