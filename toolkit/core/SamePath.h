#pragma once
// Whether two paths lead to one place: the one rule behind every check that
// must not take two places for one or one for two (a data transfer onto
// itself, an install into the folder the tool runs from, an output over its
// input, a folder to be trashed that holds the tool's data).
//
//   sameFile(a, b)      one file or folder on disk: the same device and inode.
//   samePath(a, b)      sameFile, or the two paths spell one place ignoring
//                       letter case, as written or as resolved, or they name
//                       the same name in one folder reached two ways.
//   insideOrSame(a, b)  `a` is `b` (samePath) or lies below it, by the same
//                       rules.
//   resolvedPath(p)     the spelling samePath and insideOrSame compare.
//
// Their answers, alike for all of them:
// - Symbolic links are followed wherever they exist (to a file or a folder,
//   in any component). Hard links and bind mounts share no spelling: only the
//   device-and-inode test sees them, which sameFile is, samePath includes and
//   insideOrSame applies to `b` and every folder above `a`.
// - Letter case: sameFile compares files, so case cannot enter. samePath and
//   insideOrSame ignore it: the host's file system ignores case, so "Clip.webm"
//   and "clip.webm" count as one place even where the disk holds both. This
//   errs toward "same", which every caller treats as the cautious answer.
// - "..": in the resolved spelling it is taken as the system takes it (after
//   a link, ".." is the parent of the link's target); in the written spelling
//   it removes the name before it. A pair counts as the same (or inside) when
//   either spelling says so.
// - Trailing and repeated separators, "." components and backslashes do not
//   matter; a trailing separator after a file name is ignored too.
// - Relative paths are taken against the current folder.
// - Paths that do not exist yet are resolved through their deepest existing
//   folder, so a file about to be written below a link is seen where it will
//   land. sameFile is false when either path does not exist.
// - An empty path (or one of blanks) is no place: every test with it is false.
//
// Stateless; may be called from any thread. Each call looks at the file system
// afresh (no answer is cached).

#include <QString>

namespace ztool {

// Whether `a` and `b` are one file or folder on disk (same device and inode),
// links followed. False when either does not exist.
bool sameFile(const QString& a, const QString& b);

// Whether `a` and `b` name the same place (see above).
bool samePath(const QString& a, const QString& b);

// Whether `a` is `b` or lies below it (see above). A sibling whose name merely
// begins with b's name is not inside.
bool insideOrSame(const QString& a, const QString& b);

// The absolute path with the links of its existing part resolved, cleaned, no
// trailing separator (the root stays "/"); empty for an empty path.
QString resolvedPath(const QString& path);

}  // namespace ztool
