// What closing the window costs while a save copies the result across file
// systems: the menu's save worker copies through zorvane::platform::copyFile
// and the close joins it (Menu::stopWork). Copies SOURCE to TARGET on a
// worker thread, "closes" after DELAY_MS (sets the cancel flag unless
// --uncancellable, then joins) and prints how long the join took, in ms.
//
// usage: save_close_bench SOURCE TARGET DELAY_MS [--uncancellable]

#include "toolkit/base/FileWrite.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: save_close_bench SOURCE TARGET DELAY_MS [--uncancellable]\n");
    return 2;
  }
  const QString source = QString::fromLocal8Bit(argv[1]);
  const QString target = QString::fromLocal8Bit(argv[2]);
  const int delayMs = QByteArray(argv[3]).toInt();
  const bool cancellable = !(argc > 4 && std::strcmp(argv[4], "--uncancellable") == 0);
  std::atomic<bool> cancel{false};
  bool ok = false;
  std::thread worker(
      [&] { ok = zorvane::platform::copyFile(source, target, nullptr, cancellable ? &cancel : nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  QElapsedTimer frozen;
  frozen.start();
  cancel = true;
  worker.join();
  std::printf("%lld %s\n", static_cast<long long>(frozen.elapsed()), ok ? "copied" : "cut-short");
  return 0;
}
