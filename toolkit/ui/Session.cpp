#include "toolkit/ui/Session.h"

#include <QList>

namespace ztool {

SessionChoice chooseSession(const QByteArray& platform, const QByteArray& display,
                            const QByteArray& wayland) {
  SessionChoice choice;
  if (!platform.isEmpty()) {
    const QByteArray name = platform.split(':').constFirst().trimmed();
    if (name == "xcb") choice.graphical = !display.isEmpty();
    if (name == "wayland") choice.graphical = !wayland.isEmpty();
    return choice;
  }
  if (!display.isEmpty()) {
    choice.platform = "xcb";
  } else if (!wayland.isEmpty()) {
    choice.platform = "wayland";
    choice.waylandOnly = true;
  } else {
    choice.graphical = false;
  }
  return choice;
}

}  // namespace ztool
