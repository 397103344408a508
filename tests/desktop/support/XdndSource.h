#pragma once
// A small drag source that speaks the X drag-and-drop protocol (XDND, version 5) on its own X
// connection, as a file manager does: it owns the XdndSelection, offers "text/uri-list", enters
// the window under a root point, moves there, drops, and answers the target's requests for the
// data until the target says it has finished. Header only.
//
// Threads: the calling thread; the call blocks until the drop has ended or timed out.
#include <xcb/xcb.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <cstdlib>
#include <cstring>
#include <string>

namespace xdnd {

class XdndSource {
public:
    XdndSource() : c_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(c_))
            return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const uint32_t mask = XCB_CW_EVENT_MASK;
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen_->root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, mask, &events);
        xcb_flush(c_);
    }
    ~XdndSource()
    {
        if (!xcb_connection_has_error(c_))
            xcb_destroy_window(c_, window_);
        xcb_disconnect(c_);
    }
    XdndSource(const XdndSource &) = delete;
    XdndSource &operator=(const XdndSource &) = delete;

    bool connected() const { return screen_ != nullptr; }
    int rootHeight() const { return screen_ ? screen_->height_in_pixels : 0; }

    // Drags `files` to the root point (x, y) (y down) and drops them there. True when the target
    // accepted the drag and reported the drop finished and accepted; `why` says what went wrong.
    bool dropFiles(const QStringList &files, int x, int y, std::string &why)
    {
        if (!connected()) {
            why = "no X connection";
            return false;
        }
        uriList_.clear();
        for (const QString &f : files)
            uriList_ += QUrl::fromLocalFile(f).toEncoded() + "\r\n";
        const xcb_window_t target = awareWindowAt(x, y);
        if (target == XCB_NONE) {
            why = "no XdndAware window at the point";
            return false;
        }
        xcb_set_selection_owner(c_, window_, atom("XdndSelection"), XCB_CURRENT_TIME);

        send(target, "XdndEnter", {window_, 5u << 24, atom("text/uri-list"), XCB_NONE, XCB_NONE});
        // Two positions, as a moving pointer gives: the canvas takes the drag and hovers.
        bool accepted = false;
        for (int step = 1; step >= 0; --step) {
            const uint32_t position = (uint32_t(x + 4 * step) << 16) | uint32_t(y + 4 * step);
            send(target, "XdndPosition", {window_, 0, position, XCB_CURRENT_TIME, atom("XdndActionCopy")});
            xcb_client_message_event_t status{};
            if (!waitFor("XdndStatus", status)) {
                why = "no XdndStatus";
                return false;
            }
            accepted = status.data.data32[1] & 1;
        }
        if (!accepted) {
            send(target, "XdndLeave", {window_, 0, 0, 0, 0});
            why = "the target refused the drag";
            return false;
        }
        send(target, "XdndDrop", {window_, 0, XCB_CURRENT_TIME, 0, 0});
        xcb_client_message_event_t finished{};
        if (!waitFor("XdndFinished", finished)) {
            why = "no XdndFinished";
            return false;
        }
        if (!(finished.data.data32[1] & 1)) {
            why = "the target did not accept the drop";
            return false;
        }
        return true;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    void send(xcb_window_t target, const char *type, std::initializer_list<uint32_t> data)
    {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = target;
        e.type = atom(type);
        int i = 0;
        for (uint32_t d : data)
            e.data.data32[i++] = d;
        xcb_send_event(c_, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&e));
        xcb_flush(c_);
    }

    // The top-most mapped child of the root that contains the point and says it takes drops.
    xcb_window_t awareWindowAt(int x, int y)
    {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_->root), nullptr);
        if (!tree)
            return XCB_NONE;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        xcb_window_t found = XCB_NONE;
        for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && found == XCB_NONE; --i) {
            const xcb_window_t w = children[i];
            xcb_get_window_attributes_reply_t *a =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
            const bool mapped = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
            const bool inside = g && x >= g->x && y >= g->y && x < g->x + g->width && y < g->y + g->height;
            std::free(g);
            if (!mapped || !inside)
                continue;
            xcb_get_property_reply_t *p =
                xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom("XdndAware"), XCB_ATOM_ATOM, 0, 1), nullptr);
            if (p && xcb_get_property_value_length(p) > 0)
                found = w;
            std::free(p);
        }
        std::free(tree);
        return found;
    }

    // Answers the target's requests for the data (text/uri-list only) until a client message of
    // `type` arrives; false after 10 s.
    bool waitFor(const char *type, xcb_client_message_event_t &out)
    {
        const xcb_atom_t wanted = atom(type);
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            xcb_generic_event_t *e = xcb_poll_for_event(c_);
            if (!e) {
                QThread::msleep(5);
                continue;
            }
            const uint8_t kind = e->response_type & 0x7f;
            bool done = false;
            if (kind == XCB_CLIENT_MESSAGE) {
                auto *m = reinterpret_cast<xcb_client_message_event_t *>(e);
                if (m->type == wanted) {
                    out = *m;
                    done = true;
                }
            } else if (kind == XCB_SELECTION_REQUEST) {
                answer(*reinterpret_cast<xcb_selection_request_event_t *>(e));
            }
            std::free(e);
            if (done)
                return true;
        }
        return false;
    }

    void answer(const xcb_selection_request_event_t &request)
    {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = XCB_NONE;
        const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        if (request.target == atom("text/uri-list")) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                uint32_t(uriList_.size()), uriList_.constData());
            notify.property = property;
        } else if (request.target == atom("TARGETS")) {
            const xcb_atom_t targets[] = {atom("TARGETS"), atom("text/uri-list")};
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2, targets);
            notify.property = property;
        }
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
        xcb_flush(c_);
    }

    xcb_connection_t *c_;
    xcb_screen_t *screen_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    QByteArray uriList_;
};

} // namespace xdnd
