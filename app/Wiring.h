#pragma once
// The rules the program entry wires between the parts of the window program
// (the runtime with its host channel, the menu window and the settings
// panel): where the host root is, how a host start context and the "--file"
// switch load, how a result is applied and what the host's answer asks for,
// and the clean-up when the application quits. (Which pictures the view shows
// is PictureRefresh's.) GUI thread only.

#include <QJsonObject>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace ztool {
class ToolRuntime;
}

namespace zwebm::app {

class Menu;

// The host root, the first of: the start message's "root" (`startRoot`,
// cleaned), the registered installation (`registered`), and the tool root
// (`toolRoot`) when the tool lies inside a host installation (`insideHost`).
// Empty when none applies; forward slashes.
QString hostRootFrom(const QString& startRoot, const QString& registered, bool insideHost,
                     const QString& toolRoot);

// hostRootFrom for the running program: the "root" of the last start message
// of the runtime's channel (none without a channel), ztool::zorvaneRoot(),
// ztool::insideZorvane() and ztool::toolRoot().
QString hostRoot(const ztool::ToolRuntime& runtime);

// The host's Footage folder: "Footage" below `root`, or below the tool root
// when `root` is empty.
QString footageFolderOf(const QString& root);

// What the host's answer to an apply asks of the program.
enum class ApplyAnswer {
  Taken,   // the host took the file: mark the result applied
  Silent,  // the host went away (the channel's own answer): say nothing
  Warn,    // the host refused: show its "text" in a warning box
};

// Reads the host's "applied" message: Taken when its "ok" is true (a missing
// or non-boolean "ok" counts as false); else Silent when its "text" is
// exactly ztool::kHostClosedText, the channel's own answer after the host
// closed the connection (the close check then decides whether the program
// ends); else Warn.
ApplyAnswer readApplyAnswer(const QJsonObject& reply);

// The window's "--file" switch in the argument list `args`: when it occurs
// the menu is integrated, and the path after it, if any, is loaded at once
// (unchanged); without it the menu is integrated exactly when there is a host
// channel (`hostChannel`).
void takeFileArgument(Menu& menu, const QStringList& args, bool hostChannel);

// Hands a saved result `file` to the host: without a host channel the
// result is marked applied at once; else an "apply" with `hostField` and the
// file's path (below the host root written with the root placeholder,
// hostFileText) goes out, and the answer is taken as readApplyAnswer says,
// a refusal shown in a warning box over the menu window.
void applyToHost(ztool::ToolRuntime& runtime, Menu& menu, const QString& hostField, const QString& file);

// Takes the "context" of a host start message: marks the menu integrated,
// stores its "field" in `hostField` (empty when missing), and loads its
// "file" with the root placeholder expanded by `root` (ztool::expandRoot), or
// rebuilds the menu window when there is no file.
void takeStartContext(Menu& menu, const QJsonObject& context, const QString& root, QString& hostField);

// Connects the menu's clean-up to the application's quit signal: the
// conversion is cancelled and waited for, the save waited for, both previews
// closed and an unsaved result deleted (a saved file stays). Connect it after
// the runtime, whose "bye" to the host goes first.
void connectQuit(QCoreApplication& app, Menu& menu);

}  // namespace zwebm::app
