#pragma once
// Playback controls of a tool's menu window: TransportMenu (a menu window with
// a playback position, a transport row and a play clock), Timeline (the seek
// bar) and TransportKeys (Space, Left and Right for the picture and menu
// windows). GUI thread only.

#include "toolkit/ui/IconButton.h"
#include "toolkit/ui/MenuWindow.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QTimer;

namespace ztool {

// The seek bar: a rounded track with the played part and a knob. A left click
// or drag seeks, the wheel steps frames.
class Timeline : public QWidget {
 public:
  explicit Timeline(QWidget* parent = nullptr);

  // Calls onSeek with the time (seconds) under widget x coordinate `x`;
  // nothing while dur <= 0 or onSeek is empty. Left of the track gives 0,
  // right of it dur.
  void seekTo(double x);
  // The fraction 0..1 of the track at widget x coordinate `x`; NaN gives 0.
  double fractionAt(double x) const;

  std::function<void(double)> onSeek;  // seek to a time in seconds
  std::function<void(int)> onStep;     // step by +1 or -1 frame
  double pos = 0;                      // position shown, seconds
  double dur = 0;                      // length shown, seconds; <= 0 empty track
  double tickStart = 0;                // optional ticks at tickStart + k * tickStep (this program sets none)
  double tickStep = 0;                 // below dur; none while <= 0
  int wheelAcc = 0;                    // wheel angle toward the next notch

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// A menu window with playback: `position` in seconds within 0..duration(), a
// playing flag, the transport row and the play clock.
class TransportMenu : public MenuWindow {
 public:
  TransportMenu();
  ~TransportMenu() override;

  // Length of the material in seconds; 0 or less (or NaN) means nothing is
  // loaded, which disables playing and stepping.
  virtual double duration() const = 0;
  // Refreshes the time label, the seek bar and the play button from the state.
  virtual void updateTransport();
  // Frame rate for single steps; must be above 0 (stepping does nothing
  // otherwise).
  virtual double stepFps() const = 0;

  // Creates the transport row as children of the window (to the start, frame
  // back, play/pause, frame forward, seek bar `length` units wide, time label)
  // and returns a new layout holding them for the caller to add. `enabled`
  // applies to the four buttons and the seek bar. Shows the state only after
  // the next updateTransport.
  QHBoxLayout* buildTransportRow(double u, double length, bool enabled);
  // Starts the play clock (a 15 ms timer owned by the window) that advances
  // `position` by the really elapsed time while playing and then calls `tick`
  // (when not empty). A second call replaces `tick` and restarts the one timer.
  void startPlayClock(std::function<void()> tick);
  // Play or pause; nothing without material. From the end, play starts over.
  void togglePlay();
  // Moves by n frames of stepFps() from the nearest frame and pauses; clamped
  // to 0..duration(). Then onRefresh.
  void step(int n);
  // Moves to t seconds (clamped to 0..duration(), NaN gives 0); the playing
  // state is kept. Then onRefresh. Not called by this program.
  void seek(double t);

  double position = 0;  // seconds
  bool playing = false;
  // The row's widgets; a rebuild deletes them, which nulls these.
  QPointer<IconButton> playButton;
  QPointer<Timeline> timeline;
  QPointer<QLabel> timeLabel;
  QPointer<QTimer> clockTimer;  // the play clock, a child of the window
  QElapsedTimer clockElapsed;   // time since the previous clock tick

 private:
  void clockTick();
  // t within 0..duration(); NaN and everything without material give 0.
  double clampToMaterial(double t) const;

  std::function<void()> tick_;
};

// Application-wide key filter: Space plays or pauses, Left and Right step one
// frame, for key presses in the picture window `view` and the menu window
// `menu`, unless a spin box, line edit or combo box has the focus. Set both
// before installing the filter on the application.
class TransportKeys : public QObject {
 public:
  // True when the key press was handled and must not be delivered further.
  bool eventFilter(QObject* watched, QEvent* event) override;

  QPointer<QWidget> view;
  QPointer<TransportMenu> menu;
};

}  // namespace ztool
