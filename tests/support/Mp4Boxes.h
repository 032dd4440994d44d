#pragma once
// The boxes of an MP4/MOV file as bytes, for tests that change what a file
// states (durations, edits, sample times) the way other muxers write it.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QtEndian>

namespace ztest {

// Every box in [from, to) of `file`, containers walked (moov, trak, edts,
// mdia, minf, stbl), as type and offset, in file order. Stops at a box whose
// size does not fit.
inline void mp4Boxes(const QByteArray& file, qsizetype from, qsizetype to,
                     QList<QPair<QByteArray, qsizetype>>& out) {
  static const QList<QByteArray> containers{"moov", "trak", "edts", "mdia", "minf", "stbl"};
  qsizetype at = from;
  while (at + 8 <= to) {
    const quint32 size = qFromBigEndian<quint32>(file.constData() + at);
    const QByteArray type = file.mid(at + 4, 4);
    if (size < 8 || at + size > to) return;
    out.append({type, at});
    if (containers.contains(type)) mp4Boxes(file, at + 8, at + size, out);
    at += size;
  }
}

}  // namespace ztest
