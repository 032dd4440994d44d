#pragma once
// The messages the libraries print of their own accord (FFmpeg's decoders,
// libtiff, libpng through the program's PNG reader, and through Qt's message
// handler Qt itself and its image plug-ins) stay off standard error unless the user asks for them with the
// environment variable ZWEBM_LIBRARY_LOG (any value but empty or "0"). What
// the program needs of a library's failure is in its own error text; standard
// error then carries only the program's own messages.

namespace ztool {

inline constexpr char kLibraryLogVariable[] = "ZWEBM_LIBRARY_LOG";

// Whether the libraries' messages are wanted; read from the environment once.
// Thread-safe.
bool libraryLog();

// Installs Qt's message handler: Qt's messages (warnings of Qt, of its
// plug-ins and of the libraries they use) are dropped unless libraryLog(),
// except fatal ones, which still print before the program ends. Call once
// at start-up, before any Qt object exists.
void quietLibraryMessages();

}  // namespace ztool
