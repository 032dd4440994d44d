#include "toolkit/ui/X11Desktop.h"

#include <QtGui/qguiapplication_platform.h>
#include <QByteArray>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace ztool::x11 {

namespace {

constexpr uint32_t kIconicState = 3;  // ICCCM 4.1.3.1
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kWithdrawnState = 0;
constexpr uint32_t kNetWmStateAdd = 1;      // EWMH _NET_WM_STATE actions
constexpr uint32_t kNetWmStateRemove = 0;   //
constexpr uint32_t kUrgencyHint = 1u << 8;  // ICCCM WM_HINTS flag

xcb_connection_t* connection() {
  const auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return app ? app->connection() : nullptr;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The native window of a top-level widget that has one; 0 otherwise.
xcb_window_t windowOf(const QWidget* widget) {
  if (!widget) return 0;
  const QWindow* handle = widget->windowHandle();
  return handle ? xcb_window_t(handle->winId()) : 0;
}

// The number of the display's default X screen (DISPLAY=host:display.screen),
// 0 without one.
int defaultScreen() {
  const QByteArray display = qgetenv("DISPLAY");
  const int colon = display.lastIndexOf(':');
  const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
  return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

// The root window of `window`'s X screen: each X screen has a window manager
// of its own, and a window may lie on another one than the display's
// default. 0 when the server does not know the window.
xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
  const Reply<xcb_get_geometry_reply_t> reply(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  return reply ? reply->root : 0;
}

// The number of the X screen whose root window is `root`; the display's
// default screen for an unknown root.
int screenOfRoot(xcb_connection_t* c, xcb_window_t root) {
  int n = 0;
  for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
       xcb_screen_next(&it), ++n)
    if (it.data->root == root) return n;
  return defaultScreen();
}

// A client message about `window` to its root window, as ICCCM and EWMH ask
// clients to send their requests to the window manager.
void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, const uint32_t (&data)[5]) {
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  std::memcpy(event.data.data32, data, sizeof data);
  xcb_send_event(c, 0, rootOf(c, window),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
}

bool mapped(xcb_connection_t* c, xcb_window_t window) {
  const Reply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
}

}  // namespace

bool available() { return connection() != nullptr; }

bool connectionLost() {
  xcb_connection_t* c = connection();
  return c && xcb_connection_has_error(c) != 0;
}

WmState wmState(const QWidget* window) {
  xcb_connection_t* c = connection();
  const xcb_window_t w = windowOf(window);
  if (!c || !w) return WmState::Unknown;
  const xcb_atom_t wmStateAtom = atom(c, "WM_STATE");
  const Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, wmStateAtom, wmStateAtom, 0, 2), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
    return WmState::Unknown;
  switch (*static_cast<const uint32_t*>(xcb_get_property_value(reply.get()))) {
    case kNormalState:
      return WmState::Normal;
    case kIconicState:
      return WmState::Iconic;
    case kWithdrawnState:
      return WmState::Withdrawn;
    default:
      return WmState::Unknown;
  }
}

void iconify(const QWidget* window) {
  xcb_connection_t* c = connection();
  const xcb_window_t w = windowOf(window);
  if (!c || !w) return;
  sendToRoot(c, w, atom(c, "WM_CHANGE_STATE"), {kIconicState, 0, 0, 0, 0});
}

void deiconify(const QWidget* window) {
  xcb_connection_t* c = connection();
  const xcb_window_t w = windowOf(window);
  if (!c || !w) return;
  xcb_map_window(c, w);
  xcb_flush(c);
}

void markHelper(const QWidget* window) {
  xcb_connection_t* c = connection();
  const xcb_window_t w = windowOf(window);
  if (!c || !w) return;
  const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
  const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
  const xcb_atom_t skipPager = atom(c, "_NET_WM_STATE_SKIP_PAGER");
  const xcb_atom_t attention = atom(c, "_NET_WM_STATE_DEMANDS_ATTENTION");

  // No urgency hint (ICCCM WM_HINTS, flags in the first field).
  const Reply<xcb_get_property_reply_t> hints(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr));
  if (hints && hints->format == 32 && xcb_get_property_value_length(hints.get()) >= 4) {
    const int count = xcb_get_property_value_length(hints.get()) / 4;
    QList<uint32_t> fields(count);
    std::memcpy(fields.data(), xcb_get_property_value(hints.get()), size_t(count) * 4);
    if (fields[0] & kUrgencyHint) {
      fields[0] &= ~kUrgencyHint;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                          uint32_t(count), fields.constData());
    }
  }

  if (mapped(c, w)) {
    sendToRoot(c, w, netWmState, {kNetWmStateAdd, skipTaskbar, skipPager, 1, 0});
    sendToRoot(c, w, netWmState, {kNetWmStateRemove, attention, 0, 1, 0});
    return;
  }
  // Unmapped: the property itself, merged with what is there (Qt adds its
  // own states to it when it maps the window).
  const Reply<xcb_get_property_reply_t> states(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, netWmState, XCB_ATOM_ATOM, 0, 64), nullptr));
  QList<xcb_atom_t> atoms;
  if (states && states->format == 32) {
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(states.get()));
    for (int i = 0; i < xcb_get_property_value_length(states.get()) / 4; ++i)
      if (data[i] != attention) atoms.append(data[i]);
  }
  for (const xcb_atom_t a : {skipTaskbar, skipPager})
    if (!atoms.contains(a)) atoms.append(a);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmState, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                      atoms.constData());
  xcb_flush(c);
}

namespace {

// Sees a window's show event, which comes before Qt maps the window.
class HelperMarker : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) markHelper(static_cast<QWidget*>(watched));
    return false;
  }
};

}  // namespace

void markHelperOnEveryShow(QWidget* window) {
  static const QString kName = QStringLiteral("x11HelperMarker");
  if (!window || window->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) return;
  auto* marker = new HelperMarker(window);
  marker->setObjectName(kName);
  window->installEventFilter(marker);
}

bool compositing(const QWidget* window) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_window_t w = windowOf(window);
  const int screen = w ? screenOfRoot(c, rootOf(c, w)) : defaultScreen();
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
  const Reply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, name.constData())), nullptr));
  return reply && reply->owner != XCB_NONE;
}

void shapeWithoutCompositing(QWidget* window, const QRegion& outline) {
  if (!window || !available()) return;
  if (compositing(window)) {
    if (!window->mask().isEmpty()) window->clearMask();
    return;
  }
  window->setMask(outline);
}

}  // namespace ztool::x11
